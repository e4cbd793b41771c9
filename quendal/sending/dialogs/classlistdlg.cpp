/*
 * Shows the generated classes of one device at a time and lets the operator send them, write them
 * to a file or cancel. The device box drives ShowDevice, which fills the class rows and the port
 * lists; selecting a class row drives ShowClass, which ticks that class's port lists and fills the
 * domains; selecting port lists drives ShowPorts. Combo and list items carry plain pointers into
 * the class list and the model, so both must outlive the dialog. Sending and cancelling only set
 * m_answer, which the message loop in ShowClassList polls.
 */
#include "sendingdlg/classlistdlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "app/apphost.h"
#include "app/helpers.h"
#include "dialogs_resource.h"
#include "document/classdisplays.h"
#include "model/classlist.h"
#include "model/vpndevice.h"
#include "platform/tools/color_list_ctrl.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "dravit/dravit.h"
#include "platform/ui/ui_thread.h"
#include "platform/win/win.h"
#include "quendaltask/tasksdialog.h"

namespace ui = nbx::ui;
namespace win = nbx::win;
using namespace nbx::sendingdlg;

namespace {

// Colours are packed as 0x00BBGGRR with red in the lowest byte, so 0x0000FF is red and 0xFF0000 is
// blue.
constexpr std::uint32_t kClassRed = 0x0000FF, kClassBlue = 0xFF0000, kClassBlack = 0x000000;

// Packs a QColor in that same byte order and drops the alpha: QColor(255, 200, 0) becomes
// 0x00C8FF.
std::uint32_t fromQColor(const QColor& c) {
  return static_cast<std::uint32_t>(c.red() | c.green() << 8 | c.blue() << 16);
}

// The domain images: index 1 a server-role domain, 44 a centralized and 45 a meshy domain.
ui::ImageList domainImages() {
  ui::ImageList images;
  auto make = [](const QColor& c, bool round) {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setBrush(c);
    painter.setPen(Qt::black);
    if (round)
      painter.drawEllipse(2, 2, 11, 11);
    else
      painter.drawRect(2, 2, 11, 11);
    return QIcon(p);
  };
  // The other indices get empty icons, because images are only appended and ClassDomainRows refers
  // to them by the fixed numbers 1, 44 and 45.
  for (int i = 0; i < 46; ++i) {
    if (i == 1)
      images.Add(make(QColor(0, 128, 0), false));
    else if (i == 44)
      images.Add(make(QColor(255, 200, 0), false));
    else if (i == 45)
      images.Add(make(QColor(0, 160, 255), true));
    else
      images.Add(QIcon());
  }
  return images;
}

// The legend's marks.
ui::layout::Item legendMark(const char* colour) {
  return ui::layout::label(std::string("<span style=\"color:") + colour + "\">&#9632;</span>");
}

// The template's report list `id` becomes a colour list control in the same place.
void adoptColorList(ui::Dialog& dialog, int id) {
  QWidget* old = dialog.GetDlgItem(id);
  // Parent and geometry come from the old control, so it may be deleted only after both are read.
  // The new one is then registered under the same id, by which Classes() and Domains() find it.
  auto* list = new ColorCListCtrl(old->parentWidget());
  list->setGeometry(old->geometry());
  list->SetNoSortHeader(true);
  delete old;
  dialog.addControl(id, list);
}

}  // namespace

CClassListDialog::CClassListDialog(CVpnClassList* list, CQuendalTasks* tasks, QWidget* parent)
    : Dialog(IDD_CLASS_LIST, parent), m_list(list), m_tasks(tasks) {
  using namespace ui::layout;
  build(*this, "Generated classes",
        fixed(577, 402,
              {label("Device name:").at(7, 9, 56, 8), combo(IDC_CLASSES_DEVICE).at(64, 7, 200, 12),
               label(IDC_CLASSES_COUNT, "No class\t1 class\t%1 classes").at(280, 9, 120, 8),
               label(IDC_CLASSES_TOTAL, "Total: %1").at(420, 9, 150, 8),
               report(IDC_CLASSES_LIST, kNoSortHeader).at(7, 24, 563, 160),
               label("Domains:").at(7, 190, 80, 8), report(IDC_CLASSES_DOMAINS, kNoSortHeader).at(7, 200, 380, 96),
               label("Port lists:").at(393, 190, 80, 8), listBox(IDC_CLASSES_PORT_LISTS, kMultiSelect).at(393, 200, 85, 96),
               label("Ports:").at(484, 190, 80, 8), listBox(IDC_CLASSES_PORTS).at(484, 200, 86, 96),
               legendMark("#ff0000").at(7, 303, 10, 10), label("Classes for ZEPH in version 1 only").at(19, 304, 140, 8),
               legendMark("#0000ff").at(165, 303, 10, 10), label("Classes for ZEPH in version 2 only").at(177, 304, 140, 8),
               legendMark("#000000").at(323, 303, 10, 10), label("Classes for all versions").at(335, 304, 120, 8),
               button(IDC_CLASSES_WRITE, "Write to file").at(7, 322, 60, 14),
               button(IDC_CLASSES_SEND, "Send").at(456, 322, 55, 14),
               button(ui::kIdCancel, "Cancel").at(515, 322, 55, 14),
               edit(IDC_CLASSES_NOTES, kReadOnly).at(7, 345, 563, 50)},
              kFixedSize));
  // The swap has to come before OnInitDialog, which adds columns and owners through accessors that
  // expect a ColorCListCtrl under these ids.
  adoptColorList(*this, IDC_CLASSES_LIST);
  adoptColorList(*this, IDC_CLASSES_DOMAINS);
  DeviceBox()->setEditable(true);
  // Enter must not add the typed text as a new item, since such an item would carry no device
  // pointer for SelectedDevice.
  DeviceBox()->setInsertPolicy(QComboBox::NoInsert);
  onCommand(IDC_CLASSES_SEND, [this] { OnSend(); });
  onCommand(IDC_CLASSES_WRITE, [this] { OnWriteToFile(); });
  on(IDC_CLASSES_DEVICE, ui::kCbnSelChange, [this] { OnSelChangeDevice(); });
  on(IDC_CLASSES_DEVICE, ui::kCbnEditChange, [this] { OnEditChangeDevice(); });
  on(IDC_CLASSES_PORT_LISTS, ui::kLbnSelChange, [this] { OnSelChangePortLists(); });
}

CClassListDialog::~CClassListDialog() {
  // Qt destroys the child controls in the base destructor, when this class's part is already gone.
  // Without an owner they can no longer call back into it.
  if (ColorCListCtrl* c = Classes()) c->setOwner(nullptr);
  if (ColorCListCtrl* d = Domains()) d->setOwner(nullptr);
}

ColorCListCtrl* CClassListDialog::Classes() const { return item<ColorCListCtrl>(IDC_CLASSES_LIST); }
ColorCListCtrl* CClassListDialog::Domains() const { return item<ColorCListCtrl>(IDC_CLASSES_DOMAINS); }
QComboBox* CClassListDialog::DeviceBox() const { return item<QComboBox>(IDC_CLASSES_DEVICE); }
QListWidget* CClassListDialog::PortLists() const { return item<QListWidget>(IDC_CLASSES_PORT_LISTS); }
QListWidget* CClassListDialog::Ports() const { return item<QListWidget>(IDC_CLASSES_PORTS); }

bool CClassListDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  // The notes box is never shown: the window ends at its top.
  m_fullRect = GetWindowRect();
  const ui::Rect notes = GetDlgItemRect(IDC_CLASSES_NOTES);
  ShowDlgItem(IDC_CLASSES_NOTES, false);
  // Only the height is cut, down to the top edge of the hidden notes box; the width stays.
  setFixedSize(width(), notes.top);
  // The label starts out holding the three count texts separated by tabs. They must be read here,
  // before ShowDevice overwrites the label with a real count.
  m_counts = ClassCountTexts::FromStatic(GetDlgItemText(IDC_CLASSES_COUNT));
  // The port lists' check boxes are the program's: the operator cannot toggle them.
  PortLists()->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Ports()->setSelectionMode(QAbstractItemView::NoSelection);
  Ports()->setSortingEnabled(true);

  ColorCListCtrl* classes = Classes();
  classes->setOwner(this);
  // The entries must stand in the order of the ClassColumn constants: ShowDevice writes element i
  // of ClassColumnTexts into column i.
  static const struct {
    const char* name;
    int width;
  } kColumns[ClassColumnCount] = {{"Name", 94},   {"Address", 94}, {"Mask", 94},     {"Action", 43},
                                  {"Channel", 52}, {"Gateway", 94}, {"SPI", 42},      {"MTU", 36},
                                  {"Compress", 58}, {"All_IP_securization", 104}, {"Ports", 36}};
  for (int i = 0; i < ClassColumnCount; ++i) classes->InsertColumn(i, kColumns[i].name, ui::kLvcfmtLeft, kColumns[i].width);

  ColorCListCtrl* domains = Domains();
  domains->setOwner(this);
  domains->SetImageList(domainImages());
  // Column 0 is empty and has no width, so the visible texts begin at column 1.
  domains->InsertColumn(0, "", ui::kLvcfmtLeft, 0);
  domains->InsertColumn(1, "Name", ui::kLvcfmtLeft, 250);
  domains->InsertColumn(2, "Security", ui::kLvcfmtLeft, 100);
  domains->InsertColumn(3, "Type", ui::kLvcfmtLeft, 100);
  domains->InsertColumn(4, "Structure", ui::kLvcfmtLeft, 100);

  FillDeviceBox();
  // The placeholder takes a whole count text, not a bare number: with 12 classes "Total: %1"
  // becomes "Total: 12 classes", and without a list it becomes "Total: No class".
  std::string total = GetDlgItemText(IDC_CLASSES_TOTAL);
  if (std::size_t p = total.find("%1"); p != std::string::npos)
    total.replace(p, 2, m_counts.Format(m_list ? m_list->GetTotalCount() : 0));
  SetDlgItemText(IDC_CLASSES_TOTAL, total);
  // FillDeviceBox selects with signals blocked, so the first device has to be shown explicitly.
  ShowDevice(SelectedDevice());
  return true;
}

void CClassListDialog::FillDeviceBox() {
  QComboBox* box = DeviceBox();
  // Clearing and refilling would otherwise report selection changes and run ShowDevice on a
  // half-filled box.
  box->blockSignals(true);
  box->clear();
  if (m_list)
    m_list->ForEachKey([&](CVpnClassList::Key key) {
      auto* d = static_cast<CVpnDevice*>(const_cast<void*>(key));
      // The device pointer travels as the item's integer data and is turned back by
      // SelectedDevice; the box does not own the device.
      ui::addStringWithData(box, ClassListDeviceText(d), reinterpret_cast<std::uintptr_t>(d));
      return 1;
    });
  // Selects the first device, or nothing when there are no keys, in which case SelectedDevice
  // returns null.
  box->setCurrentIndex(box->count() ? 0 : -1);
  box->blockSignals(false);
}

CVpnDevice* CClassListDialog::SelectedDevice() const {
  QComboBox* box = DeviceBox();
  const int i = box->currentIndex();
  return i < 0 ? nullptr : reinterpret_cast<CVpnDevice*>(ui::itemData(box, i));
}

// Rebuilds everything that depends on the device; null leaves all lists empty. The port lists must
// be filled before a class row is selected, because ShowClass sets the check marks on the items it
// finds there.
void CClassListDialog::ShowDevice(CVpnDevice* device) {
  m_shown = device;
  ColorCListCtrl* classes = Classes();
  classes->DeleteAllItems();
  // Colours are assigned by row number, so those of the previous device have to go together with
  // its rows.
  classes->ResetColorMaps();
  const QPalette palette = classes->palette();
  const std::uint32_t window = fromQColor(palette.color(QPalette::Base));
  const std::uint32_t highlight = fromQColor(palette.color(QPalette::Highlight));
  const std::uint32_t highlightText = fromQColor(palette.color(QPalette::HighlightedText));
  int count = 0;
  if (device && m_list)
    m_list->ForEachEntryOfKey(device, [&](CVpnClassList::Key, CVpnClass* c) {
      const std::vector<std::string> texts = ClassColumnTexts(*c);
      const int row = classes->InsertItem(classes->GetItemCount(), texts[0]);
      for (int col = 1; col < ClassColumnCount; ++col) classes->SetItemText(row, col, texts[col]);
      // ShowClass and OnDblClk read the class pointer back from here, so the classes must stay
      // alive while the row exists.
      classes->SetItemData(row, reinterpret_cast<std::uintptr_t>(c));
      const std::uint32_t text = c->slot == 1 ? kClassRed : c->slot == 2 ? kClassBlue : kClassBlack;
      classes->SetLineColor(row, text);
      classes->SetLineBgColor(row, window);
      classes->SetLineHighlightColor(row, highlightText);
      // A selected row of slot 1 or 2 uses its own colour as background, so red or blue stays
      // recognisable under the selection. The other rows get the palette's usual highlight.
      classes->SetLineHighlightBgColor(row, c->slot == 1 || c->slot == 2 ? text : highlight);
      ++count;
      return 1;
    });
  // The device's port lists.
  QListWidget* lists = PortLists();
  lists->clear();
  if (device && m_list)
    m_list->ForEachDevicePortGroup(device, [&](CVpnDevice*, int, const std::string& name) {
      // Passing the list widget as parent also appends the item to it.
      auto* it = new QListWidgetItem(QString::fromStdString(name), lists);
      // Leaving out Qt::ItemIsUserCheckable makes the box display only, while the item can still
      // be selected to show its ports.
      it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      it->setCheckState(Qt::Unchecked);
      return 1;
    });
  // The freshly added items are unselected, so this empties the ports of the previous device.
  ShowPorts();
  SetDlgItemText(IDC_CLASSES_COUNT, m_counts.Format(static_cast<std::size_t>(count)));
  if (count) {
    // Selecting the first row reaches ShowClass through OnItemChanged. With no rows there is no
    // such change, hence the direct call with -1 in the other branch.
    classes->SetItemState(0, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
  } else {
    ShowClass(-1);
  }
}

// Shows the details of the class in the given row; a negative row means no class, which unticks
// the port lists and empties the domains. The selection in the port lists, and so the ports shown,
// is left alone.
void CClassListDialog::ShowClass(int row) {
  ColorCListCtrl* classes = Classes();
  auto* c = row < 0 ? nullptr : reinterpret_cast<CVpnClass*>(classes->GetItemData(row));
  // The class's port lists checked.
  std::vector<std::string> names;
  if (c && m_list) m_list->GetClassPortGroups(c, names);
  QListWidget* lists = PortLists();
  for (int i = 0; i < lists->count(); ++i) {
    QListWidgetItem* it = lists->item(i);
    // Port lists are matched by name, so items with equal names are ticked together.
    const bool mine = std::find(names.begin(), names.end(), it->text().toStdString()) != names.end();
    it->setCheckState(mine ? Qt::Checked : Qt::Unchecked);
  }
  ColorCListCtrl* domains = Domains();
  domains->DeleteAllItems();
  domains->ResetColorMaps();
  if (!c) return;
  const QPalette palette = domains->palette();
  const std::uint32_t highlight = fromQColor(palette.color(QPalette::Highlight));
  const std::uint32_t highlightText = fromQColor(palette.color(QPalette::HighlightedText));
  for (const ClassDomainRow& r : ClassDomainRows(*c)) {
    const int i = domains->InsertItem(domains->GetItemCount(), "", r.image);
    domains->SetItemText(i, 1, r.name);
    domains->SetItemText(i, 2, r.security);
    domains->SetItemText(i, 3, r.type);
    domains->SetItemText(i, 4, r.structure);
    // Rows without a colour of their own keep the list's default colours.
    if (r.colored) {
      domains->SetLineColor(i, r.color);
      domains->SetLineHighlightColor(i, highlightText);
      domains->SetLineHighlightBgColor(i, highlight);
    }
  }
}

// Shows the union of the ports in all selected port lists, whatever their check marks say. Lists
// holding 80, 443 and 443, 8080 give three entries, as a label already collected is not added
// again.
void CClassListDialog::ShowPorts() {
  QListWidget* ports = Ports();
  ports->clear();
  if (!m_list) return;
  QListWidget* lists = PortLists();
  std::vector<std::string> texts;
  for (QListWidgetItem* it : lists->selectedItems()) {
    const std::string name = it->text().toStdString();
    m_list->ForEachPortGroup([&](const std::string& group, const CPortList& list) {
      // The callback returns 1 to look at the next group and 0 once the named one has been
      // handled.
      if (group != name) return 1;
      for (std::uint16_t p : list.ports) {
        std::string text = GetPortLabel(p);
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
      }
      return 0;
    });
  }
  for (const std::string& t : texts) ports->addItem(QString::fromStdString(t));
  // The order is that of the label texts, not of the port numbers.
  ports->sortItems();
}

// Both colour lists have this dialog as owner, so changes in the domain list arrive here too and
// are ignored.
void CClassListDialog::OnItemChanged(ui::ListCtrl& list, int item, unsigned oldState, unsigned newState) {
  if (&list != Classes()) return;
  // Reacts only when a row goes from unselected to selected; deselection and pure focus changes
  // leave the details as they are.
  if (!(oldState & ui::kLvisSelected) && (newState & ui::kLvisSelected)) ShowClass(item);
}

// Opens the property sheet of the object behind the class. Nothing happens for a click outside the
// rows or for a class without an owner.
void CClassListDialog::OnDblClk(ui::ListCtrl& list, int item) {
  if (&list != Classes() || item < 0) return;
  auto* c = reinterpret_cast<CVpnClass*>(Classes()->GetItemData(item));
  if (CXelObject* owner = c ? ClassOwner(*c) : nullptr) owner->OpenPropertySheet(0, 0, 0);
}

void CClassListDialog::OnSelChangeDevice() { ShowDevice(SelectedDevice()); }

// Follows the typing and shows a device as soon as the text names one. Items may carry a status
// suffix, so the typed name is tried with each possible suffix, starting with the empty one. While
// nothing matches, the previous device stays on display.
void CClassListDialog::OnEditChangeDevice() {
  QComboBox* box = DeviceBox();
  const QString typed = box->currentText();
  for (const std::string& suffix : ClassListDeviceSuffixes()) {
    const int i = box->findText(typed + QString::fromStdString(suffix), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i < 0) continue;
    // Blocked because ShowDevice is called right below; the selection handler would run it a
    // second time.
    box->blockSignals(true);
    box->setCurrentIndex(i);
    box->blockSignals(false);
    ShowDevice(SelectedDevice());
    return;
  }
}

void CClassListDialog::OnSelChangePortLists() { ShowPorts(); }

// The object windows are closed first; setting m_answer then lets ShowClassList leave its loop.
void CClassListDialog::OnSend() {
  AppHost().CloseAllObjectWindows(1);
  m_answer = AnswerSend;
}

// An open update task window is told to stop before the answer is recorded.
void CClassListDialog::OnCancel() {
  if (CQuendalTasksDialog* update = AppHost().TaskWindow(TaskWindowUpdate)) update->OnStop();
  m_answer = AnswerCancel;
}

// The dialog is a local object in ShowClassList and outlives its window, so the answer can still
// be set after the window is destroyed.
void CClassListDialog::OnClose() {
  DestroyWindow();
  OnCancel();
}

void CClassListDialog::OnWriteToFile() {
  CVpnDevice* selected = SelectedDevice();
  m_writing = true;
  if (m_list) WriteClassListing(*m_list);
  m_writing = false;
  // The refill fetches the device texts anew and falls back to the first device. The earlier
  // selection is therefore found again by pointer, since its text may have changed.
  FillDeviceBox();
  const int i = ui::findItemData(DeviceBox(), reinterpret_cast<std::uintptr_t>(selected));
  if (i >= 0) DeviceBox()->setCurrentIndex(i);
  ShowDevice(SelectedDevice());
}

// ---- the display of the classes phase ------------------------------------------------------------

int ShowClassList(CQuendalTasks* tasks, CVpnClassList* list) {
  // Stays AnswerNone when the dialog cannot be created, so callers must be ready for that result.
  int answer = CClassListDialog::AnswerNone;
  // The lambda works on this function's locals by reference and the answer is returned right
  // after, so the call must not come back before the lambda has finished.
  ui::callOnUiThread([&] {
    CClassListDialog dialog(list, tasks, AppHost().MainWindow());
    if (!dialog.Create(AppHost().MainWindow())) return;
    dialog.ShowWindow(true);
    while (dialog.GetAnswer() == CClassListDialog::AnswerNone) {
      win::MSG msg;
      // The answer is tested before each message, so nothing further is dispatched from this loop
      // once a button has decided.
      while (dialog.GetAnswer() == CClassListDialog::AnswerNone && win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        win::TranslateMessage(&msg);
        win::DispatchMessage(&msg);
      }
      if (dialog.GetAnswer() != CClassListDialog::AnswerNone) break;
      // No handles are waited for, so WAIT_OBJECT_0 means new input. The limit of 100 ms makes the
      // loop look at the answer again even when no message arrives.
      const win::DWORD r = win::MsgWaitForMultipleObjects(0, nullptr, 0, 100, win::QS_ALLINPUT);
      // Any other result means the wait itself failed; it is recorded, shown to the operator and
      // ends the program.
      if (r != win::WAIT_OBJECT_0 && r != win::WAIT_TIMEOUT) {
        std::string text;
        FormatStringNumber(text, IDS_WAIT_FAILED, static_cast<int>(r));
        ReportRecord(DRAVIT_ERROR, "quendaldocument_classes", __LINE__, "ShowClassList() : " + text);
        ui::messageBox(text, ui::kMbIconError, AppTitle());
        std::abort();
      }
    }
    answer = dialog.GetAnswer();
    dialog.DestroyWindow();
  });
  return answer;
}

