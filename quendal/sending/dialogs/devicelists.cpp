/*
 * Provides two list windows over the model's devices: those needing smart-card regeneration and
 * those without a base key. CDeviceListDialog builds the window and fills the rows, while each
 * derived class only chooses the devices through CollectDevices. One global pointer per kind
 * records the current dialog; constructors set it and destructors clear it. Opening uses that
 * pointer to reuse a window, and the CObjectWindowKind adapters use it to close or refresh the
 * list from outside.
 */
#include "sendingdlg/devicelists.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/apphost.h"
#include "app/helpers.h"
#include "dialogs_resource.h"
#include "model/slotnumber.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "platform/ui/layout.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/presenter.h"

namespace ui = nbx::ui;
using namespace nbx::sendingdlg;

namespace {

// Null while no dialog of the kind exists. A non-null pointer does not yet mean a visible window,
// which is why IsOpen also asks IsWindowCreated.
CListDeviceSmartcardRegenerationNeededDialog* g_smartcardList = nullptr;
CListDeviceWithoutBaseKeyDialog* g_withoutBaseKeyList = nullptr;

// The shell's closing and refreshing of all object windows reaches the open list of each kind.
template <class Dialog>
class CDeviceListWindows : public CObjectWindowKind {
 public:
  bool IsOpen() override { return Dialog::Instance() && Dialog::Instance()->IsWindowCreated(); }
  void Close() override {
    if (Dialog* d = Dialog::Instance()) d->DestroyWindow();
  }
  void Refresh() override {
    // False selects the direction from model to window, so DoDataExchange collects the devices
    // again.
    if (Dialog* d = Dialog::Instance()) d->UpdateData(false);
  }
};

}  // namespace

CObjectWindowKind& SmartcardRegenerationWindows() {
  // Created on the first call and kept until the program ends, so the returned reference may be
  // stored.
  static CDeviceListWindows<CListDeviceSmartcardRegenerationNeededDialog> windows;
  return windows;
}
CObjectWindowKind& DevicesWithoutBaseKeyWindows() {
  static CDeviceListWindows<CListDeviceWithoutBaseKeyDialog> windows;
  return windows;
}

// The layout follows from the width: at 233 the list is 219 wide, leaving 7 on each side, and the
// 50 wide button starts at 116 - 25 = 91, in the middle. baseKeyColumn adds the fourth column.
CDeviceListDialog::CDeviceListDialog(int templateId, const char* title, int width, bool baseKeyColumn, QWidget* parent)
    : CBaseDialog(templateId, parent), m_baseKeyColumn(baseKeyColumn) {
  using namespace ui::layout;
  build(*this, title,
        fixed(width, 154,
              {report(IDC_DEVLIST_LIST, kNoSortHeader).at(7, 7, width - 14, 118),
               button(ui::kIdOk, "Close", kDefault).at(width / 2 - 25, 133, 50, 14)},
              kFixedSize));
  List()->setOwner(this);
}

CDeviceListDialog::~CDeviceListDialog() {
  // The list is a child that Qt destroys only after this part of the dialog is gone, so it must
  // not keep calling its owner.
  if (ui::ListCtrl* list = List()) list->setOwner(nullptr);
}

ui::ListCtrl* CDeviceListDialog::List() const { return item<ui::ListCtrl>(IDC_DEVLIST_LIST); }

bool CDeviceListDialog::OnInitDialog() {
  ui::ListCtrl* list = List();
  list->SetSingleSelection(true);
  // The columns are added before the base call, so they exist should the base start filling the
  // rows.
  list->InsertColumn(0, SendingDialogText::text(IDS_DEVLIST_NAME), ui::kLvcfmtLeft, 120);
  list->InsertColumn(1, SendingDialogText::text(IDS_DEVLIST_ADDRESS), ui::kLvcfmtLeft, 120);
  list->InsertColumn(2, SendingDialogText::text(IDS_DEVLIST_TYPE), ui::kLvcfmtLeft, 70);
  if (m_baseKeyColumn) list->InsertColumn(3, SendingDialogText::text(IDS_DEVLIST_BASE_KEY_BY), ui::kLvcfmtLeft, 140);
  return CBaseDialog::OnInitDialog();
}

// Rebuilds the rows from the model on every refresh. The window has nothing to save, so the saving
// direction returns at once.
void CDeviceListDialog::DoDataExchange(ui::DataExchange& dx) {
  if (dx.m_bSaveAndValidate) return;
  ui::ListCtrl* list = List();
  list->DeleteAllItems();
  std::vector<CVpnDevice*> devices;
  // The derived class supplies the devices in model order. The sort that follows compares names as
  // plain strings, which puts "Zeta" before "alpha", and keeps devices of equal name in the order
  // collected.
  CollectDevices(devices);
  // The list keeps its rows sorted by name.
  std::stable_sort(devices.begin(), devices.end(),
                   [](CVpnDevice* a, CVpnDevice* b) { return std::string(a->GetName()) < b->GetName(); });
  for (CVpnDevice* d : devices) {
    const int row = list->InsertItem(list->GetItemCount(), d->GetName());
    list->SetItemText(row, 1, FormatIpAddress(d->GetMainAddress()));
    list->SetItemText(row, 2, d->GetTypeName());
    // Must test the same flag as OnInitDialog, otherwise the text would go into a column that was
    // not created.
    if (m_baseKeyColumn)
      list->SetItemText(row, 3,
                        SendingDialogText::text(d->IsSmartCardMode() ? IDS_DEVLIST_BY_SMART_CARD : IDS_DEVLIST_BY_REGISTER));
    list->SetItemData(row, reinterpret_cast<std::uintptr_t>(d));
  }
}

// Looks the device up by the name in column 0 and not by the stored pointer, so a row whose device
// has since been deleted is not dereferenced.
void CDeviceListDialog::OnDblClkList() {
  ui::ListCtrl* list = List();
  const int row = list->GetNextItem(-1, ui::kLvniSelected);
  if (row >= 0) AppHost().FindAndSelectObjectInTopology(list->GetItemText(row, 0), 1, 1);
  // Brings activation and focus back to this window after the selection in the topology.
  activateWindow();
  setFocus();
}

// ---- the smart-card regeneration list ----------------------------------------------------------

CListDeviceSmartcardRegenerationNeededDialog::CListDeviceSmartcardRegenerationNeededDialog(QWidget* parent)
    : CDeviceListDialog(IDD_LIST_DEVICE_SMARTCARD_REGENERATION, "Devices requiring smartcard re-generation", 233,
                        false, parent) {
  g_smartcardList = this;
}

CListDeviceSmartcardRegenerationNeededDialog::~CListDeviceSmartcardRegenerationNeededDialog() {
  // Clears the pointer only if it still refers to this dialog; a newer one may have registered
  // itself in the meantime.
  if (g_smartcardList == this) g_smartcardList = nullptr;
}

CListDeviceSmartcardRegenerationNeededDialog* CListDeviceSmartcardRegenerationNeededDialog::Instance() {
  return g_smartcardList;
}

void CListDeviceSmartcardRegenerationNeededDialog::CollectDevices(std::vector<CVpnDevice*>& devices) {
  // Without a device list the window simply stays empty.
  if (CZephDevice::List* list = GetZephDeviceList())
    for (CZephDevice* d : *list)
      if (d->IsSmartCardRegenerationNeeded()) devices.push_back(d);
}

// ---- the devices without base key --------------------------------------------------------------

CListDeviceWithoutBaseKeyDialog::CListDeviceWithoutBaseKeyDialog(QWidget* parent)
    : CDeviceListDialog(IDD_LIST_DEVICE_WITHOUT_BASE_KEY, "Devices not manageable", 328, true, parent) {
  g_withoutBaseKeyList = this;
}

CListDeviceWithoutBaseKeyDialog::~CListDeviceWithoutBaseKeyDialog() {
  if (g_withoutBaseKeyList == this) g_withoutBaseKeyList = nullptr;
}

CListDeviceWithoutBaseKeyDialog* CListDeviceWithoutBaseKeyDialog::Instance() { return g_withoutBaseKeyList; }

void CListDeviceWithoutBaseKeyDialog::CollectDevices(std::vector<CVpnDevice*>& devices) {
  DeviceWithoutBaseKeyPosition pos = GetFirstDeviceWithoutBaseKeyPosition();
  // The call moves the position on and returns null at the end. Owners that are not a CVpnDevice
  // are passed over, as the list can show only devices.
  while (CVpnObject* owner = GetNextDeviceWithoutBaseKey(pos))
    if (auto* d = dynamic_cast<CVpnDevice*>(owner)) devices.push_back(d);
}

// ---- opening -------------------------------------------------------------------------------------

namespace {
template <class Dialog>
Dialog* openDeviceList(QWidget* parent) {
  // An open window is refreshed and brought to the front, so there is no second one of its kind. A
  // dialog whose window no longer exists is not reused.
  if (Dialog* open = Dialog::Instance(); open && open->IsWindowCreated()) {
    open->UpdateData(false);
    open->ShowWindow(true);
    open->raise();
    open->activateWindow();
    return open;
  }
  // The constructor registers the new dialog as the current instance, before its window exists.
  auto* d = new Dialog(parent);
  if (!d->Create(parent)) {
    // The destructor also takes back that registration, so Instance() does not return a dangling
    // pointer. The caller receives null.
    delete d;
    return nullptr;
  }
  d->ShowWindow(true);
  return d;
}
}  // namespace

CListDeviceSmartcardRegenerationNeededDialog* OpenSmartcardRegenerationList(QWidget* parent) {
  return openDeviceList<CListDeviceSmartcardRegenerationNeededDialog>(parent);
}

CListDeviceWithoutBaseKeyDialog* OpenDevicesWithoutBaseKeyList(QWidget* parent) {
  return openDeviceList<CListDeviceWithoutBaseKeyDialog>(parent);
}
