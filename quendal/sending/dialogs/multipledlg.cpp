/*
 * Lets the operator copy devices from one list to another and runs a multi-device operation on the
 * chosen ones. A common base handles the two lists, whose entries carry the device's pointer; each
 * derived dialog decides which devices are offered and which request its OK builds. The OK
 * handlers keep one order: read the controls, collect the entries, get the local manager, disable
 * the buttons, run, free the entries, close. Two file-wide flags mark a run in progress, one for
 * polling and version reading, the other for registration and securization. The functions at the
 * end reuse an open dialog or create, register and show a new one.
 */
#include "sendingdlg/multipledlg.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "app/accessors.h"
#include "app/apphost.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/startup.h"
#include "dialogs_resource.h"
#include "document/document.h"
#include "keys/kipa.h"
#include "model/manager.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "platform/tools/regexp.h"
#include "platform/ui/cursor.h"
#include "platform/ui/layout.h"
#include "registration/database.h"
#include "registration/traps.h"
#include "platform/base/traptable.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "sending/polling.h"

namespace ui = nbx::ui;
using namespace nbx::sendingdlg;

namespace {

// Raised just before the runner is called and lowered once it returns. While it is up,
// CMultiplePollingDialog::OnOK returns before allocating anything, and the version dialog inherits
// that same OnOK.
int g_pollingInProgress = 0;

// Reverse of addEntry. The entry holds a bare address and does not own the device, so a device
// must not be deleted while a list still shows it.
CVpnDevice* deviceOf(QListWidgetItem* it) {
  return reinterpret_cast<CVpnDevice*>(it->data(Qt::UserRole).value<qulonglong>());
}

// The name is more than a label: OnAdd compares these texts to detect a device that was already
// added.
void addEntry(QListWidget* list, CVpnDevice* d) {
  auto* it = new QListWidgetItem(QString::fromStdString(d->GetName()));
  it->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(reinterpret_cast<std::uintptr_t>(d)));
  list->addItem(it);
}

// Clears a list's selection without its notification.
void deselect(QListWidget* list) {
  // With signals on, clearing this list would run its own selection handler, which clears the
  // other list, and the operator's click there would be lost at once.
  list->blockSignals(true);
  list->clearSelection();
  list->blockSignals(false);
}

// The two lists, their buttons, OK and Cancel, beside the dialog's own filters.
struct ListTexts {
  // Default captions; the securization dialog passes its own four, in this member order.
  const char* all = "All devices:";
  const char* add = "Add devices >>";
  const char* remove = "<< Remove";
  const char* selected = "Selected devices:";
};

ui::layout::Item listsPart(const CMultipleDevicesDialog::ListIds& ids, const ListTexts& texts = {}) {
  using namespace ui::layout;
  return row({column({label(texts.all), listBox(ids.all, kMultiSelect).grow(1)}).grow(1),
              column({stretch(), button(ids.add, texts.add), button(ids.remove, texts.remove), stretch()}),
              column({label(texts.selected), listBox(ids.selected, kMultiSelect).grow(1)}).grow(1)});
}

ui::layout::Item okCancel() {
  using namespace ui::layout;
  return row({stretch(), button(ui::kIdOk, "OK"), button(ui::kIdCancel, "Cancel")});
}

const CMultiplePollingDialog::Form& pollingForm();
const CMultiplePollingDialog::Form& versionForm();

}  // namespace

std::vector<CVpnDevice*> EligibleMultipleDevices(bool keysCheck) {
  std::vector<CVpnDevice*> devices;
  // Without a device list the result is simply empty. The pointers still belong to that list.
  if (CZephDevice::List* list = GetZephDeviceList())
    for (CZephDevice* d : *list) {
      if (d->IsUninstalled() || d->IsTransparent() || !d->IsDisplayed()) continue;
      // Comes last, so the keys check is asked only of devices that passed the cheaper tests
      // above.
      if (keysCheck && !d->CheckKeysAndRegistration(1)) continue;
      devices.push_back(d);
    }
  return devices;
}

bool IsMultiplePollingInProgress() { return g_pollingInProgress != 0; }

// ---- the two lists -------------------------------------------------------------------------------

CMultipleDevicesDialog::CMultipleDevicesDialog(int templateId, const ListIds& ids, QWidget* parent)
    : CBaseDialog(templateId, parent), m_ids(ids) {}

CMultipleDevicesDialog::~CMultipleDevicesDialog() = default;

// Must run after build(), since the lists are found by control id. Sorting is switched on here, so
// both lists are ordered by name whatever order the devices are added in.
void CMultipleDevicesDialog::wireLists() {
  for (QListWidget* l : {AllList(), SelectedList()}) {
    l->setSortingEnabled(true);
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    l->installEventFilter(this);
  }
  on(m_ids.all, ui::kLbnSelChange, [this] { OnSelChangeAll(); });
  // A double click works as Add in the all list only; the selected list has no counterpart for
  // Remove.
  on(m_ids.all, ui::kLbnDblClk, [this] { OnAdd(); });
  on(m_ids.selected, ui::kLbnSelChange, [this] { OnSelChangeSelected(); });
  onCommand(m_ids.add, [this] { OnAdd(); });
  onCommand(m_ids.remove, [this] { OnRemove(); });
}

QListWidget* CMultipleDevicesDialog::AllList() const { return item<QListWidget>(m_ids.all); }
QListWidget* CMultipleDevicesDialog::SelectedList() const { return item<QListWidget>(m_ids.selected); }

bool CMultipleDevicesDialog::eventFilter(QObject* watched, QEvent* event) {
  // Ctrl+A selects every entry of the list, then its selection rule applies.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier)) {
      auto* list = qobject_cast<QListWidget*>(watched);
      if (list == AllList() || list == SelectedList()) {
        // The signals are held back so that the selection rule runs once, by the explicit call
        // below, and not from the notification as well.
        list->blockSignals(true);
        list->selectAll();
        list->blockSignals(false);
        list == AllList() ? OnSelChangeAll() : OnSelChangeSelected();
        // Consumes the key, so the list does not process Ctrl+A a second time.
        return true;
      }
    }
  }
  return CBaseDialog::eventFilter(watched, event);
}

// Only one list holds a selection at a time, so at most one of Add and Remove is enabled. This
// handler and OnSelChangeSelected mirror each other and must be changed together.
void CMultipleDevicesDialog::OnSelChangeAll() {
  EnableDlgItem(m_ids.add, !AllList()->selectedItems().isEmpty());
  EnableDlgItem(m_ids.remove, false);
  deselect(SelectedList());
}

void CMultipleDevicesDialog::OnSelChangeSelected() {
  EnableDlgItem(m_ids.remove, !SelectedList()->selectedItems().isEmpty());
  EnableDlgItem(m_ids.add, false);
  deselect(AllList());
}

void CMultipleDevicesDialog::OnAdd() {
  QListWidget* selected = SelectedList();
  // Entries are copied, not moved: the device stays in the all list. Duplicates are recognised by
  // exact, case-sensitive name, so "gw1" and "GW1" are both added, while a second "gw1" is
  // skipped.
  for (QListWidgetItem* it : AllList()->selectedItems())
    if (selected->findItems(it->text(), Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
      addEntry(selected, deviceOf(it));
}

void CMultipleDevicesDialog::OnRemove() {
  QListWidget* selected = SelectedList();
  // Runs backwards because taking a row moves the later ones up. With rows 1 and 2 selected, a
  // forward loop would take row 1, find the old row 3 at index 2 and leave the old row 2 behind.
  // takeItem gives up ownership, hence the delete.
  for (int i = selected->count() - 1; i >= 0; --i)
    if (selected->item(i)->isSelected()) delete selected->takeItem(i);
  // Sets the buttons again from what is still selected, which disables Remove once nothing is.
  OnSelChangeSelected();
  // Remove may have held the focus when it was disabled; without a visible focus widget the
  // keyboard goes to the all list.
  if (!focusWidget() || !focusWidget()->isVisible()) AllList()->setFocus();
}

std::vector<CVpnDevice*> CMultipleDevicesDialog::SelectedDevices() const {
  std::vector<CVpnDevice*> devices;
  QListWidget* selected = SelectedList();
  for (int i = 0; i < selected->count(); ++i) devices.push_back(deviceOf(selected->item(i)));
  return devices;
}

// Replaces the all list only. Devices chosen earlier stay in the selected list even if a new
// filter no longer offers them. The buttons are not updated either, because the signals are
// blocked during the refill.
void CMultipleDevicesDialog::FillAllList(const std::vector<CVpnDevice*>& devices) {
  QListWidget* all = AllList();
  all->blockSignals(true);
  all->clear();
  for (CVpnDevice* d : devices) addEntry(all, d);
  all->blockSignals(false);
}

// The entries are allocated here and belong to the caller, which has to pass them to
// FreeDeviceTaskEntries on each later way out. When the result is false nothing was allocated, so
// the caller can return directly.
bool CMultipleDevicesDialog::CollectSelection(SDeviceTaskEntryList& devices, unsigned emptyMessage) {
  const std::vector<CVpnDevice*> chosen = SelectedDevices();
  if (chosen.empty()) {
    SendingDialogText::message(emptyMessage, ui::kMbIconError);
    setFocus();
    return false;
  }
  for (CVpnDevice* d : chosen) devices.push_back(new SDeviceTaskEntry{d, 0});
  return true;
}

// ---- polling and version -------------------------------------------------------------------------

namespace {

const CMultiplePollingDialog::Form& pollingForm() {
  // The values are matched to the members of Form by position, so a new member has to be inserted
  // at the same place here and in versionForm.
  static const CMultiplePollingDialog::Form form{
      IDD_MULTIPLE_POLLING, "Poll devices",
      {IDC_POLL_ALL, IDC_POLL_SELECTED, IDC_POLL_ADD, IDC_POLL_REMOVE},
      IDC_POLL_FILTER, IDC_POLL_CLEAR_HISTORY, IDC_POLL_APPLY, IDC_POLL_ONLY_ZEPHS, IDC_POLL_ONLY_MORLS,
      IDC_POLL_ONLY_HALVEXS, "Polling", PollPolling, IDS_MULTI_NO_DEVICE_TO_POLL, "polling"};
  return form;
}

const CMultiplePollingDialog::Form& versionForm() {
  static const CMultiplePollingDialog::Form form{
      IDD_MULTIPLE_VERSION, "Get devices version",
      {IDC_VERSION_ALL, IDC_VERSION_SELECTED, IDC_VERSION_ADD, IDC_VERSION_REMOVE},
      IDC_VERSION_FILTER, IDC_VERSION_CLEAR_HISTORY, IDC_VERSION_APPLY, IDC_VERSION_ONLY_ZEPHS,
      IDC_VERSION_ONLY_MORLS, IDC_VERSION_ONLY_HALVEXS, "GetVersion", PollGetVersion,
      IDS_MULTI_NO_DEVICE_TO_GET_VERSION, "get version"};
  return form;
}

}  // namespace

// Delegates to the protected constructor with the polling form; the version dialog passes its own
// form to the same constructor, so layout, filters and OK are written once.
CMultiplePollingDialog::CMultiplePollingDialog(int allDevices, QWidget* parent)
    : CMultiplePollingDialog(pollingForm(), allDevices, parent) {}

CMultiplePollingDialog::CMultiplePollingDialog(const Form& form, int allDevices, QWidget* parent)
    : CMultipleDevicesDialog(form.templateId, form.lists, parent), m_allDevices(allDevices), m_form(form) {
  using namespace ui::layout;
  build(*this, form.title,
        column({label("Specify concerned devices"),
                group("Selection filters",
                      {row({label("Name filter"), combo(form.filter).grow(1), button(form.apply, "Apply", kDefault),
                            button(form.clearHistory, "Clear history")}),
                       row({check(form.onlyZephs, "Only ZEPHs"), check(form.onlyMorls, "OnlyMORLs"),
                            check(form.onlyHalvexs, "Only Halvexs"), stretch()})}),
                listsPart(form.lists).grow(1), okCancel()}));
  resize(ui::dluX(408), ui::dluY(222));
  auto* filter = item<QComboBox>(form.filter);
  filter->setEditable(true);
  // Keeps the box from storing typed text by itself: a filter enters the history only through
  // OnApply, after its expression has compiled.
  filter->setInsertPolicy(QComboBox::NoInsert);
  wireLists();
  // The id is captured by value, so one handler serves the three boxes and knows which was
  // clicked.
  for (int id : {form.onlyZephs, form.onlyMorls, form.onlyHalvexs}) onCommand(id, [this, id] { OnModelFilter(id); });
  onCommand(form.apply, [this] { OnApply(); });
  onCommand(form.clearHistory, [this] { OnClearHistory(); });
  // Typing or picking an entry does not refill the list; it only enables Apply, whose handler
  // does.
  on(form.filter, ui::kCbnEditChange, [this] { EnableDlgItem(m_form.apply, true); });
  on(form.filter, ui::kCbnSelChange, [this] { EnableDlgItem(m_form.apply, true); });
}

// The form's historyName is part of the key, so the two dialogs keep separate histories: one path
// ends in "\History\Polling\Filter", the other in "\History\GetVersion\Filter".
std::string CMultiplePollingDialog::HistoryKey() const {
  return "Software\\" + ConsoleText::text(IDS_MAKER) + "\\" + ConsoleText::text(IDS_PRODUCT) + "\\History\\" +
         m_form.historyName + "\\Filter";
}

void CMultiplePollingDialog::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Check(dx, m_form.onlyZephs, m_onlyZephs);
  ui::DDX_Check(dx, m_form.onlyMorls, m_onlyMorls);
  ui::DDX_Check(dx, m_form.onlyHalvexs, m_onlyHalvexs);
  // The filter is exchanged in one direction only. Text is put into the box by FillHistory,
  // OnApply and OnClearHistory, so UpdateData(false) leaves what was typed alone.
  if (dx.m_bSaveAndValidate) m_filter = item<QComboBox>(m_form.filter)->currentText().toStdString();
}

bool CMultiplePollingDialog::OnInitDialog() {
  CMultipleDevicesDialog::OnInitDialog();
  EnableDlgItem(m_form.apply, false);
  if (!m_history.Open(HistoryKey(), ".*")) return true;
  // Has to precede the list fill: it makes the first history entry current, and
  // FillAllListByFilter then reads that entry from the box as the filter.
  FillHistory();
  FillAllListByFilter();
  return true;
}

void CMultiplePollingDialog::FillHistory() {
  auto* combo = item<QComboBox>(m_form.filter);
  combo->clear();
  for (const std::string& e : m_history.GetEntries()) combo->addItem(QString::fromStdString(e));
  // Index -1 means no current entry, for an empty history.
  combo->setCurrentIndex(combo->count() ? 0 : -1);
}

bool CMultiplePollingDialog::FillAllListByFilter() {
  UpdateData(true);
  // A leading "*" reads as ".*".
  const std::string pattern = !m_filter.empty() && m_filter[0] == '*' ? "." + m_filter : m_filter;
  CRegExp re;
  // Compiled before a device is looked at, so a bad expression leaves the shown list untouched.
  if (!re.RegComp(pattern)) {
    // The message quotes the filter as typed, without the "." that may have been put in front of
    // it.
    SendingDialogText::message(IDS_MULTI_BAD_EXPRESSION, ui::kMbIconError, {m_filter});
    setFocus();
    return false;
  }
  std::vector<CVpnDevice*> listed;
  for (CVpnDevice* d : EligibleMultipleDevices(true)) {
    // The all-devices form ignores the boxes and the name filter, so a narrow filter left in the
    // history cannot reduce the run. The expression must compile all the same.
    if (!m_allDevices) {
      const bool zeph = d->IsZeph() || d->IsZeph2() || d->IsZeph3();
      // Each box shuts out the two other families instead of asking for its own, so a device that
      // belongs to none of the three tested families stays listed under each box.
      if (m_onlyZephs && (d->IsMorlFamily() || d->IsHalvex())) continue;
      if (m_onlyMorls && (zeph || d->IsHalvex())) continue;
      if (m_onlyHalvexs && (d->IsMorlFamily() || zeph)) continue;
      // -1 is the result for a name without a match.
      if (re.RegFind(d->GetName()) == -1) continue;
    }
    listed.push_back(d);
  }
  FillAllList(listed);
  return true;
}

void CMultiplePollingDialog::OnModelFilter(int id) {
  // The former states, needed because UpdateData overwrites the members before it is known whether
  // the name filter compiles.
  const int kept[3] = {m_onlyZephs, m_onlyMorls, m_onlyHalvexs};
  UpdateData(true);
  // The boxes exclude one another, yet may all be off. If Only MORLs was set and Only ZEPHs is
  // clicked, the first read gives 1, 1, 0; the other box is then cleared, and the read inside
  // FillAllListByFilter gives 1, 0, 0.
  if (IsDlgButtonChecked(id))
    for (int other : {m_form.onlyZephs, m_form.onlyMorls, m_form.onlyHalvexs})
      if (other != id) CheckDlgButton(other, ui::kBstUnchecked);
  // On a bad expression the list still shows the old choice, so members and boxes are put back to
  // match it.
  if (!FillAllListByFilter()) {
    m_onlyZephs = kept[0], m_onlyMorls = kept[1], m_onlyHalvexs = kept[2];
    CheckDlgButton(m_form.onlyZephs, m_onlyZephs);
    CheckDlgButton(m_form.onlyMorls, m_onlyMorls);
    CheckDlgButton(m_form.onlyHalvexs, m_onlyHalvexs);
  }
}

void CMultiplePollingDialog::OnApply() {
  if (!FillAllListByFilter()) return;
  // Reached only with a filter that compiled, so the history takes in no broken expression from
  // here.
  m_history.Add(m_filter);
  FillHistory();
  // FillHistory emptied the box and made the first entry current, so the applied text is written
  // back.
  item<QComboBox>(m_form.filter)->setEditText(QString::fromStdString(m_filter));
  // Stays last, so that Apply ends up disabled whatever the refill and the text change notify.
  EnableDlgItem(m_form.apply, false);
}

void CMultiplePollingDialog::OnClearHistory() {
  auto* combo = item<QComboBox>(m_form.filter);
  // Saved first, because FillHistory empties the box; the typed filter survives the clearing and
  // can be applied, and so stored, again.
  const QString text = combo->currentText();
  m_history.Clear();
  FillHistory();
  combo->setEditText(text);
  EnableDlgItem(m_form.apply, true);
}

// Needs the dialog created and its list filled, which openMultiple sees to. With no eligible
// device, OnAdd copies nothing and OnOK reports the form's own "no device" message.
void CMultiplePollingDialog::SelectAllAndRun() {
  AllList()->selectAll();
  OnAdd();
  OnOK();
}

// OnOK gets its task window through this virtual call; it is the one step of the run that the
// version dialog replaces.
CQuendalTasksDialog* CMultiplePollingDialog::TaskDialog() const { return AppHost().TaskWindow(TaskWindowPolling); }

void CMultiplePollingDialog::OnOK() {
  if (!UpdateData(true) || g_pollingInProgress) return;
  SDeviceTaskEntryList devices;
  // With all devices requested there was nothing to choose, so an empty list gets the form's "No
  // device to..." text instead of the request to select one.
  if (!CollectSelection(devices, m_allDevices ? m_form.emptyAllDevicesMessage : IDS_MULTI_SELECT_DEVICE)) return;
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager) {
    // The entries already exist at this point, so giving up must free them. The manager is
    // required because it supplies the timeout and the number of attempts.
    FreeDeviceTaskEntries(devices);
    return;
  }
  WriteProbeLog(std::string("BEGIN : ") + m_form.probeName);
  SDeviceTaskRequest request;
  InitDeviceTaskRequest(request, 0, m_form.operation, manager->GetAcknowledgementTimeout(),
                        manager->GetNumberOfAttempts(), &devices, 0);
  CQuendalTasksDialog* tasks = TaskDialog();
  // The user interface is still served while the run waits, so OK and Cancel are disabled first; a
  // Cancel would otherwise destroy this dialog in the middle of its own handler.
  EnableDlgItem(ui::kIdOk, false);
  EnableDlgItem(ui::kIdCancel, false);
  g_pollingInProgress = 1;
  RunMultiDeviceTasks(tasks, GetAppDocument(), &request, 1);
  g_pollingInProgress = 0;
  WriteProbeLog(std::string("END   : ") + m_form.probeName);
  // The request points at this list, so the entries may go only after the runner has returned.
  FreeDeviceTaskEntries(devices);
  // Must be the last step: closing leads to PostNcDestroy, which deletes the object, so no member
  // may be used afterwards.
  DestroyWindow();
}

CMultipleVersionDialog::CMultipleVersionDialog(int allDevices, QWidget* parent)
    : CMultiplePollingDialog(versionForm(), allDevices, parent) {}

CQuendalTasksDialog* CMultipleVersionDialog::TaskDialog() const { return AppHost().TaskWindow(TaskWindowGetVersion); }

// ---- routes --------------------------------------------------------------------------------------

CMultipleApplyRoutesDialog::CMultipleApplyRoutesDialog(int retry, QWidget* parent)
    : CMultipleDevicesDialog(IDD_MULTIPLE_APPLY_ROUTES,
                             {IDC_ROUTES_ALL, IDC_ROUTES_SELECTED, IDC_ROUTES_ADD, IDC_ROUTES_REMOVE}, parent),
      m_retry(retry) {
  using namespace ui::layout;
  // The same four ids as handed to the base: the layout creates the controls under them, and
  // wireLists finds them again through m_ids.
  const ListIds ids{IDC_ROUTES_ALL, IDC_ROUTES_SELECTED, IDC_ROUTES_ADD, IDC_ROUTES_REMOVE};
  build(*this, "Update routes",
        column({label("Specify concerned devices"), check(IDC_ROUTES_ONLY_MODIFIED, "Only devices with modified routes"),
                listsPart(ids).grow(1), okCancel()}));
  resize(ui::dluX(408), ui::dluY(200));
  wireLists();
  onCommand(IDC_ROUTES_ONLY_MODIFIED, [this] {
    // FillRoutesList looks at m_onlyModified and not at the box, so the box is read first.
    UpdateData(true);
    FillRoutesList();
  });
}

void CMultipleApplyRoutesDialog::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Check(dx, IDC_ROUTES_ONLY_MODIFIED, m_onlyModified);
}

bool CMultipleApplyRoutesDialog::OnInitDialog() {
  CMultipleDevicesDialog::OnInitDialog();
  // Hidden because the retry list is not filtered by it.
  if (m_retry) ShowDlgItem(IDC_ROUTES_ONLY_MODIFIED, false);
  FillRoutesList();
  return true;
}

void CMultipleApplyRoutesDialog::FillRoutesList() {
  std::vector<CVpnDevice*> devices;
  if (m_retry) {
    // Retry takes the devices straight from the results of the last route update, without the
    // eligibility, version and pending-route tests of the other branch.
    for (CZephDevice* d : LatestResults(PollApplyRoutes)) devices.push_back(d);
  } else {
    for (CVpnDevice* d : EligibleMultipleDevices(true)) {
      if (!d->IsHalvex())
        if (auto* z = dynamic_cast<CZephDevice*>(d)) {
          const std::string version = z->GetSoftwareVersion();
          // A text comparison, right as long as each part has two digits: "04.02.09" is below
          // "04.02.10" and dropped, "04.10.00" is not. A device with an unknown (empty) version
          // stays listed, and Halvex devices skip the test.
          if (!version.empty() && version < "04.02.10") continue;
        }
      if (m_onlyModified && !d->AreRoutesPending()) continue;
      devices.push_back(d);
    }
  }
  FillAllList(devices);
}

void CMultipleApplyRoutesDialog::OnOK() {
  if (!UpdateData(true)) return;
  SDeviceTaskEntryList devices;
  if (!CollectSelection(devices, IDS_MULTI_SELECT_DEVICE)) return;
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager) {
    FreeDeviceTaskEntries(devices);
    return;
  }
  SDeviceTaskRequest request;
  InitDeviceTaskRequest(request, 1, PollApplyRoutes, manager->GetAcknowledgementTimeout(),
                        manager->GetNumberOfAttempts(), &devices, 0);
  EnableDlgItem(ui::kIdOk, false);
  EnableDlgItem(ui::kIdCancel, false);
  RunMultiDeviceTasks(AppHost().TaskWindow(TaskWindowApplyRoutes), GetAppDocument(), &request, 1);
  if (CQuendalDocument* document = GetAppDocument()) document->UpdateAllViews(1);
  // The runner reports through the request, so its failed and completed devices can be journalled
  // only after the run.
  JournalMultipleApplyRoutes(m_retry, request.failedDevices, request.completedDevices);
  FreeDeviceTaskEntries(devices);
  DestroyWindow();
}

// ---- registration --------------------------------------------------------------------------------

namespace {

// Raised by the registration and by the securization run. Registration's OK does nothing while it
// is up, so it cannot start during either of them.
int g_registering = 0;

struct RegisterKind {
  int kind, operation;
  unsigned title, retryTitle;
};
// Does not return null: an unknown kind gets the ZEPH row. The constructor stores the kind of the
// row found, so a kind of 7 becomes 11, and callers use the result untested.
const RegisterKind* registerKind(int kind) {
  static const RegisterKind kinds[] = {
      {3, PollRegisterHalvex, IDS_MULTI_REGISTER_HALVEX, IDS_MULTI_RETRY_REGISTER_HALVEX},
      {11, PollRegisterZeph, IDS_MULTI_REGISTER_ZEPH, IDS_MULTI_RETRY_REGISTER_ZEPH},
      {13, PollRegisterMorl, IDS_MULTI_REGISTER_MORL, IDS_MULTI_RETRY_REGISTER_MORL},
  };
  for (const RegisterKind& k : kinds)
    if (k.kind == kind) return &k;
  return &kinds[1];
}

bool isOfRegisterKind(const CVpnDevice* d, int kind) {
  switch (kind) {
    case 3: return d->IsHalvex();
    case 13: return d->IsMorlFamily();
    // The default branch goes with that ZEPH fallback. Devices in smart-card mode are not offered
    // for this registration.
    default: return (d->IsZeph() || d->IsZeph2() || d->IsZeph3()) && !d->IsSmartCardMode();
  }
}

CQuendalTasksDialog* registerTaskDialog(int kind) {
  switch (kind) {
    case 3: return AppHost().TaskWindow(TaskWindowHalvexRegister);
    case 13: return AppHost().TaskWindow(TaskWindowMorlRegister);
    default: return AppHost().TaskWindow(TaskWindowZephRegister);
  }
}

}  // namespace

bool CMultipleRegisterDialog::IsRegistering() { return g_registering != 0; }

CMultipleRegisterDialog::CMultipleRegisterDialog(int kind, int retry, QWidget* parent)
    : CMultipleDevicesDialog(IDD_MULTIPLE_REGISTER,
                             {IDC_REGISTER_ALL, IDC_REGISTER_SELECTED, IDC_REGISTER_ADD, IDC_REGISTER_REMOVE}, parent),
      m_kind(registerKind(kind)->kind),
      m_retry(retry) {
  using namespace ui::layout;
  const ListIds ids{IDC_REGISTER_ALL, IDC_REGISTER_SELECTED, IDC_REGISTER_ADD, IDC_REGISTER_REMOVE};
  const RegisterKind* k = registerKind(m_kind);
  build(*this, SendingDialogText::text(retry ? k->retryTitle : k->title),
        column({label("Specify concerned devices"),
                check(IDC_REGISTER_ONLY_NOT_REGISTERED, "Only not registered devices"), listsPart(ids).grow(1),
                row({label("Acknowledgement timeout"), edit(IDC_REGISTER_TIMEOUT), label("seconds"), stretch()}),
                okCancel()}));
  resize(ui::dluX(408), ui::dluY(210));
  wireLists();
  onCommand(IDC_REGISTER_ONLY_NOT_REGISTERED, [this] {
    // Reads the one box instead of calling UpdateData, which would also validate the timeout, so a
    // half-typed number does not get in the way of refiltering.
    m_onlyNotRegistered = IsDlgButtonChecked(IDC_REGISTER_ONLY_NOT_REGISTERED);
    FillRegisterList();
  });
}

void CMultipleRegisterDialog::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Check(dx, IDC_REGISTER_ONLY_NOT_REGISTERED, m_onlyNotRegistered);
  ui::DDX_Text(dx, IDC_REGISTER_TIMEOUT, m_timeout);
  // A refused value makes UpdateData(true) fail in OnOK, which then returns before allocating
  // entries or starting a run.
  ui::DDV_MinMaxInt(dx, m_timeout, 30, 1000);
}

bool CMultipleRegisterDialog::OnInitDialog() {
  CMultipleDevicesDialog::OnInitDialog();
  if (m_retry) ShowDlgItem(IDC_REGISTER_ONLY_NOT_REGISTERED, false);
  FillRegisterList();
  return true;
}

void CMultipleRegisterDialog::FillRegisterList() {
  // Holds until the function returns; the loop below may wait for the shared-memory mutex once per
  // device.
  ui::WaitCursor wait;
  const RegisterKind* k = registerKind(m_kind);
  std::vector<CVpnDevice*> source;
  if (m_retry) {
    // The results are those of this kind's own operation, which is why the kind and registration
    // tests further down are skipped for a retry.
    for (CZephDevice* d : LatestResults(k->operation)) source.push_back(d);
  } else if (CZephDevice::List* list = GetZephDeviceList()) {
    source.assign(list->begin(), list->end());
  }
  CVpnBaseManager* local = GetLocalManager(1);
  const bool securized = local && local->IsSecurized();
  CQuendalApp* app = GetQuendalApp();
  std::vector<CVpnDevice*> devices;
  for (CVpnDevice* d : source) {
    if (d->IsUninstalled() || d->IsTransparent() || !d->IsDisplayed()) continue;
    if (!IsDeviceSerialNumberAllowed(d->GetSerialNumber())) continue;
    // While the local manager is securized, a device that protects it is not offered.
    if (securized && d->ProtectsSecurizedManager(local)) continue;
    if (securized && app && GetTrapTable()) {
      // The device's own register requests waiting in the trap table.
      std::vector<unsigned> pending;
      // The mutex is held for the search alone and released before the result is tested, so the
      // continue below cannot leave with it locked.
      app->WaitForSharedMemoryMutex();
      FindSharedMemEntries(pending, kTrapRegisterRequest, d->GetAdminAddress(), "");
      app->ReleaseSharedMemoryMutex();
      // A device whose own request is still waiting is left out.
      if (!pending.empty()) continue;
    }
    if (!m_retry) {
      if (!isOfRegisterKind(d, m_kind)) continue;
      // A device that passes the check counts as registered, and the box asks for the others.
      if (m_onlyNotRegistered && d->CheckKeysAndRegistration(1)) continue;
    }
    devices.push_back(d);
  }
  FillAllList(devices);
}

void CMultipleRegisterDialog::OnOK() {
  if (!UpdateData(true) || g_registering) return;
  SDeviceTaskEntryList devices;
  if (!CollectSelection(devices, IDS_MULTI_SELECT_DEVICE)) return;
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager) {
    FreeDeviceTaskEntries(devices);
    return;
  }
  const RegisterKind* k = registerKind(m_kind);
  WriteProbeLog("BEGIN : multiple register");
  WriteProbeLog("  BEGIN : multiple register - registering phase");
  EnableDlgItem(ui::kIdOk, false);
  EnableDlgItem(ui::kIdCancel, false);
  g_registering = 1;
  // Emptied before the run, so marks set through FrontEndDevices() while it goes on are kept and
  // joined by those collected afterwards.
  m_frontEnds.clear();
  SDeviceTaskRequest request;
  // The operator's timeout applies to the registering phase only; the front-end update below uses
  // the manager's.
  InitDeviceTaskRequest(request, 0, k->operation, static_cast<unsigned>(m_timeout), manager->GetNumberOfAttempts(),
                        &devices, 0);
  RunMultiDeviceTasks(registerTaskDialog(m_kind), GetAppDocument(), &request, 1);
  // Saved right after the first phase, so the registrations are stored whatever becomes of the
  // front-end update.
  SaveRegisterDatabase();
  if (CQuendalDocument* document = GetAppDocument()) document->UpdateAllViews(1);
  WriteProbeLog("  END   : multiple register - registering phase");
  // The front ends that the registered devices' answers prepared.
  if (CZephDevice::List* zephs = GetZephDeviceList())
    for (CZephDevice* d : *zephs)
      if (d->GetFrontEndRequest()) m_frontEnds[d] = 1;
  // Likewise ahead of the second run, and only when there is a front end to update.
  if (!m_frontEnds.empty()) SaveKipaKeyStores();
  if (!m_frontEnds.empty()) WriteProbeLog("  BEGIN   : multiple register - front ends update phase");
  SDeviceTaskEntryList frontEnds;
  // A device present in the map with a mark of 0 gets no update.
  for (auto& [device, marked] : m_frontEnds)
    if (marked) frontEnds.push_back(new SDeviceTaskEntry{device, 0});
  if (!frontEnds.empty()) {
    SDeviceTaskRequest update;
    InitDeviceTaskRequest(update, 1, PollFrontEndUpdate, manager->GetAcknowledgementTimeout(),
                          manager->GetNumberOfAttempts(), &frontEnds, 0);
    RunMultiDeviceTasks(AppHost().TaskWindow(TaskWindowFrontEndUpdate), GetAppDocument(), &update, 1);
  }
  // Lowered only here, so both phases count as one registration for IsRegistering().
  g_registering = 0;
  if (!m_frontEnds.empty()) WriteProbeLog("  END     : multiple register - front ends update phase");
  WriteProbeLog("END   : multiple register");
  // The journal gets the results of the registering request; those of the front-end update are not
  // passed on.
  switch (m_kind) {
    case 3: JournalRegisterHalvexes(m_retry, m_timeout, request.failedDevices, request.completedDevices); break;
    case 13: JournalRegisterMorls(m_retry, m_timeout, request.failedDevices, request.completedDevices); break;
    default: JournalRegisterZephs(m_retry, m_timeout, request.failedDevices, request.completedDevices); break;
  }
  RefreshTrapIndicators();
  RefreshTrapDialogs();
  FreeDeviceTaskEntries(frontEnds);
  FreeDeviceTaskEntries(devices);
  DestroyWindow();
}

// ---- start/restart of the administration securization ----------------------------------------------

CStartRestartAdministrationSecurizationDialog::CStartRestartAdministrationSecurizationDialog(int retry,
                                                                                             QWidget* parent)
    : CMultipleDevicesDialog(IDD_START_RESTART_SECURIZATION,
                             {IDC_SECURIZATION_ALL, IDC_SECURIZATION_SELECTED, IDC_SECURIZATION_ADD,
                              IDC_SECURIZATION_REMOVE},
                             parent),
      m_retry(retry) {
  using namespace ui::layout;
  build(*this, "Start/Restart administration securization",
        column({label("Specify devices to perform action on"),
                check(IDC_REGISTER_ONLY_NOT_REGISTERED, "Only not registered devices"),
                listsPart({IDC_SECURIZATION_ALL, IDC_SECURIZATION_SELECTED, IDC_SECURIZATION_ADD,
                           IDC_SECURIZATION_REMOVE},
                          {"All devices:", "Add device(s) >>", "Remove  <<", "Devices to perform action on"})
                    .grow(1),
                okCancel()}));
  resize(ui::dluX(408), ui::dluY(200));
  wireLists();
  // Uses the same control id as the registration dialog; ids are looked up within each dialog, so
  // the two do not meet.
  onCommand(IDC_REGISTER_ONLY_NOT_REGISTERED, [this] {
    m_onlyNotRegistered = IsDlgButtonChecked(IDC_REGISTER_ONLY_NOT_REGISTERED);
    FillSecurizationList();
  });
}

void CStartRestartAdministrationSecurizationDialog::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Check(dx, IDC_REGISTER_ONLY_NOT_REGISTERED, m_onlyNotRegistered);
}

bool CStartRestartAdministrationSecurizationDialog::OnInitDialog() {
  // Replaces the member's initial 0 ahead of the base call, so that an exchange made there already
  // shows the box checked.
  m_onlyNotRegistered = 1;
  CMultipleDevicesDialog::OnInitDialog();
  if (m_retry) EnableDlgItem(IDC_REGISTER_ONLY_NOT_REGISTERED, false);
  FillSecurizationList();
  // FillAllList sends no notification, so the rule is applied by hand; with nothing selected yet,
  // Add and Remove both start disabled.
  OnSelChangeAll();
  return true;
}

void CStartRestartAdministrationSecurizationDialog::FillSecurizationList() {
  std::vector<CVpnDevice*> source;
  if (m_retry) {
    for (CZephDevice* d : LatestResults(PollSecurizationRestart)) source.push_back(d);
  } else if (CZephDevice::List* list = GetZephDeviceList()) {
    source.assign(list->begin(), list->end());
  }
  CQuendalApp* app = GetQuendalApp();
  std::vector<CVpnDevice*> devices;
  for (CVpnDevice* d : source) {
    if (d->IsUninstalled() || d->IsTransparent() || !d->IsDisplayed()) continue;
    if (!IsDeviceSerialNumberAllowed(d->GetSerialNumber())) continue;
    std::vector<unsigned> pending;
    // Looked up for each device whether or not the local manager is securized, unlike in
    // FillRegisterList. Without an application object or trap table the device counts as having no
    // waiting request.
    if (app && GetTrapTable()) {
      app->WaitForSharedMemoryMutex();
      FindSharedMemEntries(pending, kTrapRegisterRequest, d->GetAdminAddress(), "");
      app->ReleaseSharedMemoryMutex();
    }
    if (m_retry) {
      // For a retry a waiting request is the only further ground for leaving a device out; the box
      // and the manager test apply to a first run.
      if (pending.empty()) devices.push_back(d);
      continue;
    }
    if (!pending.empty() || d->HasProtectedSecurizedManager()) continue;
    if (m_onlyNotRegistered && d->CheckKeysAndRegistration(1)) continue;
    devices.push_back(d);
  }
  FillAllList(devices);
}

void CStartRestartAdministrationSecurizationDialog::OnOK() {
  // During a script import OK does nothing and the dialog stays open.
  if (IsScriptImportInProgress()) return;
  if (!UpdateData(true)) return;
  SDeviceTaskEntryList devices;
  if (!CollectSelection(devices, IDS_MULTI_SELECT_DEVICE)) return;
  CVpnBaseManager* manager = GetLocalManager(0);
  if (!manager) {
    FreeDeviceTaskEntries(devices);
    return;
  }
  WriteProbeLog("BEGIN : start/restart administration securization");
  EnableDlgItem(ui::kIdOk, false);
  EnableDlgItem(ui::kIdCancel, false);
  // Shares the registration flag, so a registration dialog's OK is ignored until this run is over.
  g_registering = 1;
  m_waitCursor = 1;
  SDeviceTaskRequest request;
  InitDeviceTaskRequest(request, 0, PollSecurizationRestart, manager->GetAcknowledgementTimeout(),
                        manager->GetNumberOfAttempts(), &devices, 0);
  RunMultiDeviceTasks(AppHost().TaskWindow(TaskWindowStartRestartSecureAdmin), GetAppDocument(), &request, 1);
  m_waitCursor = 0;
  g_registering = 0;
  WriteProbeLog("END   : start/restart administration securization");
  FreeDeviceTaskEntries(devices);
  // This dialog is modal and its PostNcDestroy is empty, so it is ended with a result and not
  // deleted here, unlike the modeless ones.
  EndDialog(ui::kIdOk);
}

// ---- opening -------------------------------------------------------------------------------------

namespace {
template <class Dialog>
Dialog* openMultiple(int kind, int flag, QWidget* parent, bool runAll) {
  // An open dialog is returned as it is: flag and runAll have no effect on it. With the polling
  // dialog open, the poll-all command therefore brings it forward without starting a run. The cast
  // gives null if the registered dialog is of another type.
  if (CBaseDialog::ShowActiveInstanceIfAllowed(kind)) return dynamic_cast<Dialog*>(CBaseDialog::ActiveOperationDialog(kind));
  auto* d = new Dialog(flag, parent);
  CBaseDialog::SetActiveOperationDialog(kind, d);
  if (!d->Create(parent)) {
    delete d;
    return nullptr;
  }
  d->ShowWindow(true);
  // Decided at compile time, because the routes dialog has no SelectAllAndRun and the call would
  // not compile for it.
  if constexpr (std::is_base_of_v<CMultiplePollingDialog, Dialog>)
    if (runAll) d->SelectAllAndRun();
  return d;
}
}  // namespace

CMultiplePollingDialog* OpenMultiplePollingDialog(int allDevices, QWidget* parent) {
  return openMultiple<CMultiplePollingDialog>(MultipleDialogPolling, allDevices, parent, allDevices != 0);
}

CMultipleVersionDialog* OpenMultipleVersionDialog(int allDevices, QWidget* parent) {
  return openMultiple<CMultipleVersionDialog>(MultipleDialogVersion, allDevices, parent, allDevices != 0);
}

CMultipleApplyRoutesDialog* OpenMultipleApplyRoutesDialog(int retry, QWidget* parent) {
  return openMultiple<CMultipleApplyRoutesDialog>(MultipleDialogApplyRoutes, retry, parent, false);
}

CMultipleRegisterDialog* OpenMultipleRegisterDialog(int kind, int retry, QWidget* parent) {
  // Written out because this constructor takes two values where openMultiple passes one. The three
  // device kinds share one registry entry, so asking for Halvex while the MORL dialog is open
  // brings the MORL one forward.
  if (CBaseDialog::ShowActiveInstanceIfAllowed(MultipleDialogRegister))
    return dynamic_cast<CMultipleRegisterDialog*>(CBaseDialog::ActiveOperationDialog(MultipleDialogRegister));
  auto* d = new CMultipleRegisterDialog(kind, retry, parent);
  CBaseDialog::SetActiveOperationDialog(MultipleDialogRegister, d);
  if (!d->Create(parent)) {
    delete d;
    return nullptr;
  }
  d->ShowWindow(true);
  return d;
}
