/*
 * Builds and applies the property sheets for VPN devices, and registers the functions that open
 * them by class name. A common base sheet holds the network, supervisors, comments and
 * authentication alarm pages; the JXB sheet runs modally and the ZEPH sheet modelessly, and both
 * add pages of their own. Constructors copy device values into the pages, and ApplyChanges takes
 * them back: the JXB sheet writes its own parameters to the device itself, while the ZEPH sheet
 * gathers everything into one structure for ApplyZephDevice. While a sheet is marked busy, the
 * usual ways of closing it are ignored.
 */
#include "sheetsdlg/devicesheets.h"

#include "sheetsdlg/advancedsheets.h"
#include "sheetsdlg/osmalsheet.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>

#include <algorithm>

#include "app/helpers.h"
#include "journal/params.h"
#include "model/domain.h"
#include "model/objectparams.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "sheets/resource.h"
#include "sheetsdlg/sheetmessage.h"
#include "sheetsstrings.h"

using nbx::ui::DataExchange;

namespace {

// One shared instance, created on first use and returned by reference, so that installing and
// uninstalling can replace its contents.
CDeviceSheetServices& services() {
  static CDeviceSheetServices s;
  return s;
}

int openZephSheet(CXelObject* object, int, int, int startPage) {
  auto* device = dynamic_cast<CZephDevice*>(object);
  if (!device) return 0;
  auto* sheet = new CZephDevicePropertySheet(device, nullptr, startPage);
  // A sheet that does not open is deleted here, as nobody else has its pointer. The result is 0 in
  // every case, since a modeless sheet has no outcome to report yet.
  if (!sheet->Open()) delete sheet;
  return 0;
}

int runJxbSheet(CXelObject* object, int, int parentWindow, int startPage) {
  // An object that is not a VPN device becomes null in the cast, and RunJxbDevicePropertySheet
  // answers null with 0.
  return RunJxbDevicePropertySheet(dynamic_cast<CVpnDevice*>(object), parentWindow, startPage);
}

// The JXB rule of the compression box: the device lies in domains and none of them combines the
// systems' data keys with a security level other than Forward.
bool compressionRefused(CVpnDevice& device) {
  // A device without domains gives false. One domain with combination 1 and level 2 is enough for
  // false; if the domains with combination 1 are all at level 1, the result is true. Null entries
  // are skipped.
  std::vector<CVpnDomain*>& domains = device.GetDomainList();
  if (domains.empty()) return false;
  for (CVpnDomain* d : domains)
    if (d && d->GetSystemsDataKeysCombination() == 1 && d->GetSecurityLevel() != 1) return false;
  return true;
}

}  // namespace

// The names are the keys under which the sheets are looked up. UninstallDeviceSheets must clear
// the same three, so a new sheet has to be added in both places.
void InstallDeviceSheets(const CDeviceSheetServices& s) {
  services() = s;
  RegisterPropertySheetFactory("CZephDevicePropertySheet", openZephSheet);
  RegisterPropertySheetFactory("COsmalPropertySheet", OpenOsmalPropertySheet);
  RegisterPropertySheetFactory("CVpnDevicePropertySheet", runJxbSheet);
}

void UninstallDeviceSheets() {
  RegisterPropertySheetFactory("CZephDevicePropertySheet", nullptr);
  RegisterPropertySheetFactory("COsmalPropertySheet", nullptr);
  RegisterPropertySheetFactory("CVpnDevicePropertySheet", nullptr);
  // Reset last, after the factories that lead to these services have been withdrawn.
  services() = {};
}

const CDeviceSheetServices& DeviceSheetServices() { return services(); }

// ---- the base sheet

CVpnBaseDevicePropertySheet::CVpnBaseDevicePropertySheet(CVpnDevice* device, const std::string& caption,
                                                         QWidget* parent, int startPage)
    : CDeviceReadingSheet(caption, parent, startPage), m_device(device) {
  m_networkPage.m_address = device->GetIpAddress();
  m_networkPage.m_mask = device->GetIpMask();
  // Only the ZEPH family supplies this word; for other devices the page keeps its initial value.
  if (auto* zeph = dynamic_cast<CZephDevice*>(device)) m_networkPage.m_deviceWord = zeph->GetGatewayToManager();
  m_supervisorsPage.SetDevice(device);
  device->GetComments(m_commentsPage.m_comments);
  // The casts restrict the assignment to the alarm settings the page shares with the device,
  // leaving the rest of the page alone.
  static_cast<CAuthAlarms&>(m_authAlarmsPage) = static_cast<const CAuthAlarms&>(*device);
  AddPage(&m_networkPage);
  AddPage(&m_supervisorsPage);
  AddPage(&m_commentsPage);
  AddPage(&m_authAlarmsPage);
}

void CDeviceReadingSheet::Place(int width, int height) {
  // Read before the resize, so that the window is placed relative to where it stood.
  const QPoint client = mapToGlobal(QPoint(0, 0));
  // The designed size in pixels, widened (and made taller, as far as the screen allows) to the
  // largest page, so that no page has to scroll sideways in this system's fonts.
  const QSize pages = sizeHint();
  int tallest = pages.height();
  // Leaves 60 pixels of the screen's height free. With a designed size of 450 by 291, pages of 520
  // by 900 and 768 pixels available, tallest becomes 708 and the window 520 by 708.
  if (const QScreen* s = screen()) tallest = std::min(tallest, s->availableGeometry().height() - 60);
  // The designed size is the lower bound, even on a screen too small for it.
  resize(std::max(width, pages.width()), std::max(height, tallest));
  move(client);
}

bool CVpnBaseDevicePropertySheet::OnInitDialog() {
  CResizablePropertySheet::OnInitDialog();
  Place(450, 291);
  return false;
}

// Sets the cursor and also m_busy, which OnCommand, OnClose and keyPressEvent consult. Each call
// with true needs a later one with false, or the sheet goes on refusing to close.
void CDeviceReadingSheet::SetBusyCursor(bool wait) {
  m_busy = wait ? 1 : 0;
  if (wait)
    setCursor(Qt::WaitCursor);
  else
    unsetCursor();
}

void CDeviceReadingSheet::EnableCloseCommand(bool enable) {
  // A window whose flags change is hidden: shown again as it was.
  const bool shown = isVisible();
  setWindowFlag(Qt::WindowCloseButtonHint, enable);
  if (shown) show();
}

bool CDeviceReadingSheet::OnCommand(int id, int code) {
  // Returning true reports the click as handled, so Cancel does nothing while the sheet is busy.
  if (m_busy && code == nbx::ui::kBnClicked && id == nbx::ui::kIdCancel) return true;
  return CResizablePropertySheet::OnCommand(id, code);
}

void CDeviceReadingSheet::OnClose() {
  if (m_busy) return;
  CResizablePropertySheet::OnClose();
}

void CDeviceReadingSheet::keyPressEvent(QKeyEvent* e) {
  // Escape and Alt+F4 are caught as well, since they would otherwise get round the disabled
  // Cancel. Accepting the event keeps it from travelling on to a parent widget.
  if (m_busy && (e->key() == Qt::Key_Escape || (e->key() == Qt::Key_F4 && (e->modifiers() & Qt::AltModifier)))) {
    e->accept();
    return;
  }
  CResizablePropertySheet::keyPressEvent(e);
}

// Puts an extra button in the row that holds OK and returns it, or returns null if the sheet has
// no OK button to line up with.
QPushButton* AddAdvancedButton(CResizablePropertySheet& sheet, std::function<void()> pressed) {
  QPushButton* ok = sheet.button(nbx::ui::kIdOk);
  if (!ok) return nullptr;
  auto* advanced = new QPushButton(QString::fromStdString(SheetsText::text(IDS_SHEETS_ADVANCED)), ok->parentWidget());
  sheet.addControl(IDC_SHEET_ADVANCED, advanced);
  // Otherwise Enter could press this button when it has the focus, instead of OK.
  advanced->setAutoDefault(false);
  advanced->setMinimumSize(ok->sizeHint());
  // Index 0 places it ahead of the standard buttons. If the row has no box layout, the button is
  // still created but not positioned.
  if (auto* box = qobject_cast<QBoxLayout*>(ok->parentWidget()->layout())) box->insertWidget(0, advanced);
  advanced->show();
  sheet.onCommand(IDC_SHEET_ADVANCED, std::move(pressed));
  return advanced;
}

// Keeps to one advanced sheet per slot: if the slot is filled, that window is restored and brought
// forward instead of opening another. The slot must therefore be null or point to a living window.
void ShowAdvancedSheet(CZephDevice* device, nbx::ui::Dialog** slot) {
  if (nbx::ui::Dialog* open = *slot) {
    open->showNormal();
    open->raise();
    open->activateWindow();
    return;
  }
  // An installed service takes precedence, and its result is stored in the slot. The built-in
  // function is given the slot's address and nothing is stored for it here.
  if (services().openAdvancedSheet)
    *slot = services().openAdvancedSheet(device, slot);
  else
    OpenDeviceAdvancedSheet(device, slot);
}

// Takes a snapshot of the shared pages from their members, not from the controls, so edits must
// already have been transferred. It has no side effects and can be called repeatedly.
BaseDeviceApply CVpnBaseDevicePropertySheet::BaseValues() const {
  BaseDeviceApply v;
  v.supervisors = m_supervisorsPage.m_names;
  v.comment = m_commentsPage.m_comments;
  v.gatewayWord = m_networkPage.m_deviceWord;
  v.authAlarms = m_authAlarmsPage;
  v.authAlarmsChanged = m_authAlarmsPage.m_alarmsChanged;
  v.pagesModified = m_networkPage.IsModified() || m_supervisorsPage.IsModified() || m_commentsPage.IsModified() ||
                    m_authAlarmsPage.IsModified();
  return v;
}

// ---- the JXB sheet

CVpnDevicePropertySheet::CVpnDevicePropertySheet(CVpnDevice* device, QWidget* parent, int startPage)
    : CVpnBaseDevicePropertySheet(device, SheetsText::format(IDS_SHEETS_JXB_CAPTION, {device->GetName()}), parent,
                                  startPage) {
  AddPage(&m_netAlarmsPage);
  AddPage(&m_basicPage);
  AddPage(&m_otherPage);
  // The alarm page combines two groups of settings, and each is copied through its own base class.
  static_cast<CNetAlarms&>(m_netAlarmsPage) = static_cast<const CNetAlarms&>(*device);
  static_cast<CNetAlarmsJXB&>(m_netAlarmsPage) = static_cast<const CNetAlarmsJXB&>(*device);
  static_cast<CBasicParameters&>(m_basicPage) = static_cast<const CBasicParameters&>(*device);
  m_otherPage.m_device = device;
  m_otherPage.m_sheet = this;
  // Set once from the domains the device is in at opening; later domain changes do not alter it
  // while the sheet is open.
  if (compressionRefused(*device)) m_basicPage.m_disableCompression = 1;
}

bool CVpnDevicePropertySheet::OnInitDialog() {
  CVpnBaseDevicePropertySheet::OnInitDialog();
  if (m_device->IsUninstalled() || m_device->IsTransparent()) m_tabs.SubclassDlgItem(nbx::ui::kIdTabControl, this);
  return false;
}

void CVpnDevicePropertySheet::DoDataExchange(DataExchange& dx) {
  // A refresh reloads the visible page only, and only if its window exists. Saving is not handled
  // here.
  if (!dx.m_bSaveAndValidate)
    if (nbx::ui::PropertyPage* page = GetActivePage(); page && page->IsWindowCreated()) page->UpdateData(false);
}

int CVpnDevicePropertySheet::Message(const char* module, unsigned id, unsigned type,
                                     const std::vector<std::string>& args) {
  return ::ShowSheetMessage(*this, module, id, type, args);
}

int CVpnDevicePropertySheet::MessageText(const std::string& text, unsigned type) {
  return ShowSheetText(*this, text, type);
}

// The shared part goes first because it can refuse, in which case 0 is returned before any JXB
// setting is written. The rest compares page and device to decide what needs updating, and then
// copies.
int CVpnDevicePropertySheet::ApplyChanges() {
  CVpnDevice& d = *m_device;
  if (!ApplyBaseDevice(d, BaseValues(), *this)) return 0;
  m_baseModified = BaseValues().pagesModified;
  if (m_netAlarmsPage.m_alarmsChanged == 1) SetDeviceUpdateNeeded(d);
  static_cast<CNetAlarms&>(d) = m_netAlarmsPage;
  static_cast<CNetAlarmsJXB&>(d) = m_netAlarmsPage;
  // This is a reference to the device, not a copy, so the comparisons must come before the
  // assignment to CBasicParameters below; after it they would find no difference.
  const CBasicParameters& now = d;
  const CBasicParameters& page = m_basicPage;
  if (page.m_xPolicy != now.m_xPolicy || page.m_yPolicy != now.m_yPolicy || page.m_uPolicy != now.m_uPolicy ||
      page.m_zPolicy != now.m_zPolicy || page.m_sPolicy != now.m_sPolicy)
    SetDeviceUpdateNeeded(d);
  // A new MTU, say 1400 instead of 1500, or a new compression setting also affects the devices
  // concerned by this one, whereas a policy change flags this device alone.
  if (page.m_mtu != now.m_mtu || page.m_compression != now.m_compression) MarkDevicesConcernedByObject(&d, 1);
  static_cast<CBasicParameters&>(d) = page;
  UpdateAllViews(1);
  m_modifiedResult =
      m_baseModified || m_netAlarmsPage.IsModified() || m_basicPage.IsModified() || m_otherPage.IsModified();
  return 1;
}

// Runs the sheet modally and journals the device. Both parameter lists are read from the device
// itself, one before and one after the run, so the second shows what was really applied. The
// return value tells whether something was modified.
int RunJxbDevicePropertySheet(CVpnDevice* device, int, int startPage) {
  if (!device) return 0;
  CParamsList before, after;
  GetJxbJournalParams(device, &before);
  CVpnDevicePropertySheet sheet(device, nullptr, startPage);
  sheet.DoModal();
  GetJxbJournalParams(device, &after);
  JournalModifyJxb(device, &before, &after);
  return sheet.GetModifiedResult();
}

// ---- the ZEPH family's sheet

CZephDevicePropertySheet::CZephDevicePropertySheet(CZephDevice* device, QWidget* parent, int startPage)
    : CModelessObjectSheet(device, device, std::string(), parent, startPage), m_zeph(device) {
  SetTitle(SheetsText::format(IDS_SHEETS_OBJECT_CAPTION, {device->GetTypeName(), device->GetName()}));
  AddPage(&m_netAlarmsPage);
  AddPage(&m_basicPage);
  AddPage(&m_otherPage);
  AddPage(&m_vrrpPage);
  // Remembered because ApplyChanges must read the VLAN page only if it was added.
  m_hasVlanPage = !device->IsZeph() && !device->IsZeph2();
  if (m_hasVlanPage) AddPage(&m_vlanPage);
  // The base constructor has added the plain network page; this family shows its own instead. The
  // plain page remains a member, and BaseValues still reads its gateway word and modified mark.
  RemovePage(&m_networkPage);
  AddPage(&m_zephNetworkPage);
  CZephDevicePropertyPage_Network& n = m_zephNetworkPage;
  n.m_aAddress = device->GetIpAddress();
  n.m_aMask = device->GetIpMask();
  n.m_bAddress = device->GetInterfaceBAddress();
  n.m_bMask = device->GetInterfaceBMask();
  n.m_ipsecAddress = device->GetIpsecAddress();
  n.m_ipsecMask = device->GetIpsecMask();
  n.m_adminAddress = device->GetAdminAddress();
  n.m_adminMask = device->GetAdminMask();
  n.m_supervisionAddress = device->GetSupervisionAddress();
  n.m_supervisionMask = device->GetSupervisionMask();
  n.m_auditAddress = device->GetAuditAddress();
  n.m_auditMask = device->GetAuditMask();
  n.m_gateway = device->GetGatewayToManager();
  n.m_accessInterface = device->GetInterfaceToManager();
  n.m_morlPlus = device->IsMorlPlusMode();
  n.m_device = device;
  static_cast<CNetAlarms&>(m_netAlarmsPage) = static_cast<const CNetAlarms&>(*device);
  static_cast<CNetAlarmsZEPH&>(m_netAlarmsPage) = static_cast<const CNetAlarmsZEPH&>(*device);
  static_cast<CBasicParameters&>(m_basicPage) = static_cast<const CBasicParameters&>(*device);
  m_basicPage.m_device = device;
  m_otherPage.m_device = device;
  m_otherPage.m_sheet = this;
  m_vrrpPage.m_device = device;
  // The service is looked up when the button is used, not now, so one that is installed later or
  // withdrawn is respected.
  m_vrrpPage.m_showManagement = [] {
    if (services().showVrrpGroups) services().showVrrpGroups();
  };
  m_vlanPage.m_device = device;
  // Opened on the network page, no other page shown (and saved) first.
  SetActivePage(&m_zephNetworkPage);
}

CZephDevicePropertySheet::~CZephDevicePropertySheet() {
  // The device is told to forget this sheet only if it still refers to it, so that another sheet's
  // registration is not wiped out.
  if (m_zeph && m_zeph->GetPropertySheet() == this) m_zeph->SetPropertySheet(nullptr);
  // This sheet owns the advanced window, and deleting a null pointer does nothing.
  delete m_advanced;
}

bool CZephDevicePropertySheet::OnInitDialog() {
  // Skips the base device sheet's version on purpose: that one would place the window at 450 by
  // 291 before the larger size is set here.
  CResizablePropertySheet::OnInitDialog();
  Place(511, 528);
  m_advancedButton = AddAdvancedButton(*this, [this] { OnAdvanced(); });
  return false;
}

void CZephDevicePropertySheet::OnAdvanced() { ShowAdvancedSheet(m_zeph, &m_advanced); }

void CZephDevicePropertySheet::DoDataExchange(DataExchange& dx) {
  if (dx.m_bSaveAndValidate) return;
  if (nbx::ui::PropertyPage* page = GetActivePage(); page && page->IsWindowCreated()) page->UpdateData(false);
  // The advanced window shows the same device, so it is refreshed together with the active page.
  if (m_advanced) m_advanced->UpdateData(false);
}

int CZephDevicePropertySheet::Message(const char* module, unsigned id, unsigned type,
                                      const std::vector<std::string>& args) {
  return ::ShowSheetMessage(*this, module, id, type, args);
}

int CZephDevicePropertySheet::MessageText(const std::string& text, unsigned type) {
  return ShowSheetText(*this, text, type);
}

void CZephDevicePropertySheet::ShowRouterMode(bool router) {
  if (m_zephNetworkPage.IsWindowCreated()) m_zephNetworkPage.ShowMode(router);
}

void CZephDevicePropertySheet::ResetMorlPlus() {
  // The member is set whether or not the page has a window; the controls are updated only if they
  // exist.
  m_zephNetworkPage.m_morlPlus = 0;
  if (m_zephNetworkPage.IsWindowCreated()) m_zephNetworkPage.UpdateData(false);
}

void CZephDevicePropertySheet::ResetCryptography(int choice) {
  // A page with a window is changed through its controls; otherwise the choice is kept in the
  // member.
  if (m_basicPage.IsWindowCreated())
    m_basicPage.ShowCryptography(choice);
  else
    m_basicPage.m_cryptography = choice;
}

// Copies the pages into one value structure and leaves both the checks and the writing to
// ApplyZephDevice. The sheet passes itself along as the last argument. The result flags are set
// only after a successful apply.
int CZephDevicePropertySheet::ApplyChanges() {
  ZephDeviceApply v;
  v.base = BaseValues();
  v.modeless = true;
  v.networkModified = m_zephNetworkPage.IsModified();
  v.alarmsModified = m_netAlarmsPage.IsModified();
  v.basicModified = m_basicPage.IsModified();
  v.vrrpModified = m_vrrpPage.IsModified();
  v.otherModified = m_otherPage.IsModified();
  const CZephDevicePropertyPage_Network& n = m_zephNetworkPage;
  v.a = n.m_aAddress, v.aMask = n.m_aMask, v.b = n.m_bAddress, v.bMask = n.m_bMask;
  v.ipsec = n.m_ipsecAddress, v.ipsecMask = n.m_ipsecMask, v.admin = n.m_adminAddress, v.adminMask = n.m_adminMask;
  v.supervision = n.m_supervisionAddress, v.supervisionMask = n.m_supervisionMask;
  v.audit = n.m_auditAddress, v.auditMask = n.m_auditMask, v.gateway = n.m_gateway;
  v.accessInterface = n.m_accessInterface;
  v.morlPlus = n.m_morlPlus;
  v.adminEdited = n.m_adminEdited;
  v.hasVlanPage = m_hasVlanPage;
  // The assignment inside the condition is intended: it records whether the VLAN list changed, and
  // the rows are fetched only if it did. Without a VLAN page neither step runs.
  if (m_hasVlanPage && (v.vlansChanged = m_vlanPage.IsVlanListChanged())) m_vlanPage.GetVlanRows(v.vlanRecords);
  v.netAlarms = m_netAlarmsPage;
  v.netAlarmsZeph = m_netAlarmsPage;
  v.netAlarmsChanged = m_netAlarmsPage.m_alarmsChanged;
  v.basic = m_basicPage;
  v.cryptography = m_basicPage.m_cryptography;
  v.cikMode = m_basicPage.m_cikMode;
  const ZephApplyResult r = ApplyZephDevice(*m_zeph, v, *this);
  // Returning 0 here leaves m_applied and the modified results as they were.
  if (!r.applied) return 0;
  m_baseModified = v.base.pagesModified;
  m_modifiedResult = r.modified;
  m_applied = 1;
  return 1;
}
