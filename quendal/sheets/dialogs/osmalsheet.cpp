/*
 * Shows the property sheet of a Halvex device and writes the operator's changes back. The sheet's
 * constructor copies the device's parameters and comments into the pages, the controls work on
 * those copies, and ApplyChanges gathers them into one value for ApplyOsmalDevice. The network
 * page delegates to a child dialog that exists only once the page has been initialised.
 */
#include "sheetsdlg/osmalsheet.h"

#include <QComboBox>
#include <QPushButton>

#include "model/resource.h"
#include "networkdlg/osmalconfdialog.h"
#include "platform/ui/layout.h"
#include "sheets/osmalapply.h"
#include "sheets/resource.h"
#include "sheetsdlg/sheetmessage.h"
#include "sheetsstrings.h"

using nbx::ui::DataExchange;

namespace {

// Text picks the string table the identifiers are looked up in. Entries keep the order of ids, so
// changing that order changes the index each choice has in the list.
template <class Text>
void fillList(QComboBox* c, std::initializer_list<unsigned> ids) {
  if (!c) return;
  c->clear();
  for (unsigned id : ids) c->addItem(QString::fromStdString(Text::text(id)));
}

}  // namespace

// Returns 0 whether or not a sheet opened, so the caller learns nothing from the result. A sheet
// that fails to open is deleted here; the pointer to one that opened is not kept.
int OpenOsmalPropertySheet(CXelObject* object, int, int, int startPage) {
  COsmalDevice* device = HalvexObjectOf(dynamic_cast<CVpnDevice*>(object));
  if (!device) return 0;
  auto* sheet = new COsmalPropertySheet(device, nullptr, startPage);
  if (!sheet->Open()) delete sheet;
  return 0;
}

// ---- the network page

COsmalPropertyPage_Conf::COsmalPropertyPage_Conf(COsmalPropertySheet* sheet, COsmalConf* conf)
    : _CScrollDialog(IDD_OSMAL_CONF_PAGE), m_conf(conf), m_sheet(sheet) {
  using namespace nbx::ui::layout;
  build(*this, "Network", fixed(349, 358, {}));
}

// Defined here because deleting the child dialog through its smart pointer needs the complete type
// COsmalConfDialog.
COsmalPropertyPage_Conf::~COsmalPropertyPage_Conf() = default;

bool COsmalPropertyPage_Conf::OnInitDialog() {
  _CScrollDialog::OnInitDialog();
  m_confDialog = std::make_unique<COsmalConfDialog>(m_conf, this);
  // The callbacks and the serial number are handed over before CreateChild, so the dialog has them
  // while its window is being built.
  m_confDialog->SetOwner({[this](bool modified) { SetModified(modified); }, [this] { return IsModified() != 0; },
                          [this](std::uint32_t portId, const COsmalPort& edited) {
                            m_sheet->OnVlansReported(portId, edited);
                          }});
  m_confDialog->m_serialNumber = m_serialNumber;
  m_confDialog->CreateChild(this);
  return true;
}

void COsmalPropertyPage_Conf::DoDataExchange(DataExchange& dx) {
  _CScrollDialog::DoDataExchange(dx);
  // Data may be exchanged before OnInitDialog has made the child, hence the null test. The child
  // works in the same direction as the page, and its refusal becomes the page's own, which is what
  // stops ApplyChanges.
  if (m_confDialog && !m_confDialog->UpdateData(dx.m_bSaveAndValidate)) dx.Fail();
}

// ---- the basic parameters page

COsmalPropertyPage_Basic::COsmalPropertyPage_Basic() {
  on(IDC_BASIC_CRL, nbx::ui::kCbnSelChange, [this] { SetModified(true); });
}

// Calls the _CScrollDialog version directly, passing over the ZEPH page's, although DoDataExchange
// still builds on that page.
bool COsmalPropertyPage_Basic::OnInitDialog() {
  // The ZEPH family's choices of cryptography and CIK mode are not the Halvex's.
  _CScrollDialog::OnInitDialog();
  for (int id : {IDC_BASIC_X, IDC_BASIC_U})
    fillList<SheetsText>(item<QComboBox>(id), {IDS_SHEETS_POLICY_DROP, IDS_SHEETS_POLICY_FORWARD});
  fillList<SheetsText>(item<QComboBox>(IDC_BASIC_S), {IDS_SHEETS_POLICY_VERIFY, IDS_SHEETS_POLICY_DONT_VERIFY});
  fillList<DeviceText>(item<QComboBox>(IDC_BASIC_CRL), {IDS_CRL_STRICT, IDS_CRL_PERMISSIVE});
  for (int id : {IDC_BASIC_CRYPTO_GROUP, IDC_BASIC_CRYPTO_LABEL, IDC_BASIC_DES3, IDC_BASIC_AES, IDC_BASIC_FULL_AES,
                 IDC_BASIC_CIK_LABEL, IDC_BASIC_CIK_NBX, IDC_BASIC_CIK_SMART_CARD})
    ShowDlgItem(id, false);
  for (int id : {IDC_BASIC_CRL_GROUP, IDC_BASIC_CRL_LABEL, IDC_BASIC_CRL}) ShowDlgItem(id, true);
  // Comes after the lists are filled, since a selection needs its entry to be there.
  UpdateData(false);
  return true;
}

void COsmalPropertyPage_Basic::DoDataExchange(DataExchange& dx) {
  CZephDevicePropertyPage_Basic_Parameters::DoDataExchange(dx);
  ExchangePolicy(dx, IDC_BASIC_CRL, m_crlPolicy, IDS_SHEETS_SELECT_XYU);
}

// ---- the sheet

COsmalPropertySheet::COsmalPropertySheet(COsmalDevice* device, QWidget* parent, int startPage)
    : CModelessObjectSheet(device,
                           SheetsText::format(IDS_SHEETS_OBJECT_CAPTION,
                                              {SheetsText::text(IDS_SHEETS_HALVEX), device->GetName()}),
                           parent, startPage),
      m_device(device),
      m_conf(device->GetConf()),
      m_confPage(this, &m_conf) {
  // Each cast names one parameter block on both sides, so the assignment copies that block alone
  // and leaves the rest of the page untouched.
  static_cast<CBasicParameters&>(m_basicPage) = static_cast<const CBasicParameters&>(*device);
  static_cast<CAuthAlarms&>(m_authAlarmsPage) = static_cast<const CAuthAlarms&>(*device);
  static_cast<CNetAlarms&>(m_netAlarmsPage) = static_cast<const CNetAlarms&>(*device);
  static_cast<CNetAlarmsZEPH&>(m_netAlarmsPage) = static_cast<const CNetAlarmsZEPH&>(*device);
  device->GetComments(m_commentsPage.m_comments);
  AddPage(&m_confPage);
  AddPage(&m_basicPage);
  AddPage(&m_authAlarmsPage);
  AddPage(&m_netAlarmsPage);
  AddPage(&m_commentsPage);
  AddPage(&m_otherPage);
  // Has to be set before the page is initialised, because its OnInitDialog passes the number on to
  // the child dialog.
  m_confPage.m_serialNumber = device->GetSerialNumber();
  m_otherPage.m_device = device;
  m_otherPage.m_sheet = this;
}

COsmalPropertySheet::~COsmalPropertySheet() { delete m_advanced; }

bool COsmalPropertySheet::OnInitDialog() {
  CResizablePropertySheet::OnInitDialog();
  Place(600, 687);
  m_advancedButton = AddAdvancedButton(*this, [this] { OnAdvanced(); });
  SetActivePage(&m_confPage);
  return false;
}

// The helper gets the address of m_advanced, so it can store the sheet it makes there; the
// destructor deletes whatever the pointer then holds.
void COsmalPropertySheet::OnAdvanced() { ShowAdvancedSheet(m_device, &m_advanced); }

// Writes the port's VLANs to the device as soon as the network dialog reports them, without
// waiting for ApplyChanges.
void COsmalPropertySheet::OnVlansReported(std::uint32_t portId, const COsmalPort& edited) {
  WriteOsmalPortVlans(*m_device, portId, edited, *this);
}

int COsmalPropertySheet::GetModifiedResult() const {
  for (int i = 0; i < GetPageCount(); ++i)
    if (auto* page = dynamic_cast<_CPropertyPageEx*>(GetPage(i)); page && page->IsModified()) return 1;
  return 0;
}

int COsmalPropertySheet::Message(const char* module, unsigned id, unsigned type,
                                 const std::vector<std::string>& args) {
  return ::ShowSheetMessage(*this, module, id, type, args);
}

int COsmalPropertySheet::MessageText(const std::string& text, unsigned type) { return ShowSheetText(*this, text, type); }

// Returns 1 when the device took the changes and 0 otherwise. A refusal by a page leaves the
// device untouched, though earlier pages have already moved their controls' values into their
// members.
int COsmalPropertySheet::ApplyChanges() {
  // Every page shown so far gives its values; the first that refuses ends the apply.
  for (int i = 0; i < GetPageCount(); ++i)
    if (nbx::ui::PropertyPage* page = GetPage(i); page->IsWindowCreated() && !page->UpdateData(true)) return 0;
  // A page never shown still holds what the constructor copied. If only the network page was
  // opened, v.basic carries the values the device had when the sheet was made.
  OsmalDeviceApply v;
  v.comment = m_commentsPage.m_comments;
  v.authAlarms = m_authAlarmsPage;
  v.authAlarmsChanged = m_authAlarmsPage.m_alarmsChanged;
  v.alarmsModified = m_netAlarmsPage.IsModified();
  // The same page is assigned to two members, each taking the parameter block of its own type.
  v.netAlarms = m_netAlarmsPage;
  v.netAlarmsZeph = m_netAlarmsPage;
  v.netAlarmsChanged = m_netAlarmsPage.m_alarmsChanged;
  v.basicModified = m_basicPage.IsModified();
  v.basic = m_basicPage;
  if (!ApplyOsmalDevice(*m_device, m_conf, v, *this).applied) return 0;
  // Set only after a successful apply, so a failed one leaves the earlier state of the flag.
  m_applied = 1;
  return 1;
}
