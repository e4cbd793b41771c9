/*
 * Shows the modeless advanced property sheets of a device and of a host and writes their pages
 * back to the model. An opener brings an already open sheet to the front through the caller's
 * slot, or creates one that registers itself in that slot and clears it when destroyed. On apply,
 * a sheet gathers its pages' values into one structure, passes it with itself to a single apply
 * function, and clears the modified marks if that succeeds.
 */
#include "sheetsdlg/advancedsheets.h"

#include "model/system.h"
#include "model/zephdevice.h"
#include "platform/ui/check_list.h"
#include "sheets/resource.h"
#include "sheetsdlg/sheetmessage.h"
#include "sheetsstrings.h"

namespace {
std::string advancedCaption(CVpnObject* object) {
  // A null name becomes an empty string, since a std::string cannot be built from null.
  return SheetsText::format(IDS_SHEETS_ADVANCED_CAPTION,
                            {object->GetTypeName(), object->GetName() ? object->GetName() : ""});
}

template <class Sheet, class Object>
void openInto(Object* object, nbx::ui::Dialog** slot) {
  // The slot records the open sheet, so a second request shows the first sheet again, even when it
  // is minimised.
  if (*slot) {
    (*slot)->showNormal();
    (*slot)->raise();
    (*slot)->activateWindow();
    return;
  }
  auto* sheet = new Sheet(slot, object);
  // Deleting a sheet that could not be created also empties the slot, through the destructor;
  // otherwise the next request would use a dangling pointer.
  if (!sheet->OpenAdvanced()) delete sheet;
}
}  // namespace

CAdvancedSheetBase::CAdvancedSheetBase(nbx::ui::Dialog** slot, CVpnObject* object, QWidget* parent, int startPage)
    : CModelessObjectSheet<_CPropertySheetEx>(object, advancedCaption(object), parent, startPage), m_slot(slot) {
  if (m_slot) *m_slot = this;
}

CAdvancedSheetBase::~CAdvancedSheetBase() {
  // Cleared only while it still points here, so that a sheet which has since taken the slot is not
  // forgotten.
  if (m_slot && *m_slot == this) *m_slot = nullptr;
}

bool CAdvancedSheetBase::OpenAdvanced() {
  if (!Create(nullptr)) return false;
  setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  show();
  return true;
}

void CAdvancedSheetBase::DoDataExchange(nbx::ui::DataExchange& dx) {
  // This exchange loads the active page and saves nothing: writing back goes through ApplyChanges.
  if (dx.m_bSaveAndValidate) return;
  DropGone();
  if (auto* page = dynamic_cast<_CPropertyPageEx*>(GetActivePage()); page && page->IsWindowCreated()) {
    page->SetModified(false);
    page->UpdateData(false);
  }
}

void CAdvancedSheetBase::ClearModified() {
  for (int i = 0; i < GetPageCount(); ++i)
    if (auto* page = dynamic_cast<_CPropertyPageEx*>(GetPage(i))) page->SetModified(false);
}

int CAdvancedSheetBase::Message(const char* module, unsigned id, unsigned type, const std::vector<std::string>& args) {
  return ::ShowSheetMessage(*this, module, id, type, args);
}

int CAdvancedSheetBase::MessageText(const std::string& text, unsigned type) { return ShowSheetText(*this, text, type); }

// ---- the device's sheet

CDevicePropertySheetAdvanced::CDevicePropertySheetAdvanced(nbx::ui::Dialog** slot, CZephDevice* device,
                                                           QWidget* parent, int startPage)
    : CAdvancedSheetBase(slot, device, parent, startPage), m_device(device), m_ocspPage(device) {
  for (CDeviceServersPage* page :
       std::initializer_list<CDeviceServersPage*>{&m_syslogPage, &m_dhcpPage, &m_supervisorsPage})
    page->SetDevice(device);
  if (!device->IsZeph()) {
    AddPage(&m_syslogPage);
    AddPage(&m_dhcpPage);
  }
  AddPage(&m_supervisorsPage);
  if (device->IsHalvex()) AddPage(&m_ocspPage);
}

void CDevicePropertySheetAdvanced::DropGone() {
  for (CDeviceServersPage* page : std::initializer_list<CDeviceServersPage*>{&m_syslogPage, &m_dhcpPage,
                                                                            &m_supervisorsPage, &m_ocspPage})
    page->DropGone();
}

int CDevicePropertySheetAdvanced::ApplyChanges() {
  DeviceServersApply v;
  // A page that was not added to this sheet has a negative index and counts as unmodified. For a
  // Zeph device that holds for the syslog and DHCP pages, whose members exist but are not shown.
  auto modified = [this](_CPropertyPageEx& page) { return GetPageIndex(&page) >= 0 ? page.IsModified() : 0; };
  v.syslogModified = modified(m_syslogPage);
  v.dhcpModified = modified(m_dhcpPage);
  v.supervisorsModified = modified(m_supervisorsPage);
  v.ocspModified = modified(m_ocspPage);
  v.syslog = m_syslogPage.m_names;
  v.dhcp = m_dhcpPage.m_names;
  v.supervisors = m_supervisorsPage.m_names;
  v.ocsp = m_ocspPage.m_names;
  v.restrictMib2 = m_supervisorsPage.m_restrictMib2;
  v.vlans = m_dhcpPage.m_vlans;
  const ServersApplyResult r = ApplyDeviceServers(*m_device, v, *this);
  m_modifiedResult = r.modified;
  // On refusal the marks stay set, so the user's edits remain pending; m_modifiedResult has been
  // stored already in both cases.
  if (!r.applied) return 0;
  ClearModified();
  m_applied = 1;
  return 1;
}

// ---- the host's sheet

CHostPropertySheetAdvanced::CHostPropertySheetAdvanced(nbx::ui::Dialog** slot, CVpnSystem* host, QWidget* parent,
                                                       int startPage)
    : CAdvancedSheetBase(slot, host, parent, startPage),
      m_host(host),
      m_syslogPage(host),
      m_dhcpPage(host),
      m_supervisorPage(host),
      m_ocspPage(host) {
  AddPage(&m_syslogPage);
  AddPage(&m_dhcpPage);
  AddPage(&m_supervisorPage);
  AddPage(&m_ocspPage);
}

void CHostPropertySheetAdvanced::DropGone() {
  for (CHostServedDevicesPage* page : std::initializer_list<CHostServedDevicesPage*>{&m_syslogPage, &m_dhcpPage,
                                                                                    &m_supervisorPage, &m_ocspPage})
    page->DropGone();
}

int CHostPropertySheetAdvanced::ApplyChanges() {
  HostServersApply v;
  // This order fixes what positions 0 to 3 of the arrays in the structure mean to
  // ApplyHostServers, so it must not change on one side alone.
  CHostServedDevicesPage* pages[4] = {&m_syslogPage, &m_dhcpPage, &m_supervisorPage, &m_ocspPage};
  for (int i = 0; i < 4; ++i) {
    v.modified[i] = pages[i]->IsModified();
    v.add[i] = pages[i]->m_add;
    v.remove[i] = pages[i]->m_remove;
  }
  v.vlans = m_dhcpPage.m_vlans;
  v.ocspPort = m_ocspPage.m_port;
  v.ocspUrl = m_ocspPage.m_url;
  const ServersApplyResult r = ApplyHostServers(*m_host, v, *this);
  m_modifiedResult = r.modified;
  if (!r.applied) return 0;
  // The devices now hold what the checks show: later check changes count from here.
  for (CHostServedDevicesPage* page : pages) page->ForgetChanges();
  ClearModified();
  m_applied = 1;
  return 1;
}

void OpenDeviceAdvancedSheet(CZephDevice* device, nbx::ui::Dialog** slot) {
  openInto<CDevicePropertySheetAdvanced>(device, slot);
}

void OpenHostAdvancedSheet(CVpnSystem* host, nbx::ui::Dialog** slot) { openInto<CHostPropertySheetAdvanced>(host, slot); }
