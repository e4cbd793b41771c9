#include "model/deviceparams.h"

#include <mutex>

#include "model/domain.h"
#include "model/resource.h"
#include "model/services.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"

namespace {
constexpr const char* kDeviceStrings = "nbx_model_devices";

void registerDeviceStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
    nbx::ui::registerStrings(
        kDeviceStrings,
        {
            {133, "A JXB with that name already exists."},
            {134, "A ZEPH with that name already exists."},
            {137, "The JXB \"%1\" with the same address already exists."},
            {138, "The device \"%1\" with the same address already exists."},
            {143, "Cannot create JXB Kb key."},
            {149, "Cannot create ZEPH Kbc key."},
            {184, "Local cryptography error."},
            {199, "Follow instructions on safe pad to continue..."},
            {203, "Do you want to use existing Kbc key for\ndevice \"%1\" (with address %2)?"},
            {279, "Address: %1, MTU: %2, Compress: %3"},
            {288, "TRUE"},
            {296, "FALSE"},
            {316, "Infinite"},
            {317, "Day"},
            {318, "Hour"},
            {319, "Minute"},
            {320, "10 sec."},
            {391, "Please select a value from the list."},
            {392, "Please select a value from the list."},
            {393, "Please select a value from the list."},
            {797, "strict"},
            {799, "permissive"},
            {61210, "Drop"},
            {61211, "Forward"},
            {61212, "Manual"},
            {61213, "Automatic"},
            {61214, "Don't verify"},
            {61215, "Verify"},
            {61369, ".mib"},
            {61428, "Cannot find device Kb key(s)."},
            {61430, "Cannot create ZEPH Kbi key."},
            {62222, "A Kbc key with wrong type exists for\ndevice \"%1\" (with address %2).\n Do you want to replace it?"},
            {62223, "A Kbi key with wrong length exists for\ndevice \"%1\" (with address %2).\n Do you want to replace it?"},
            {62225, "Cannot change device Kb key(s) identifier."},
            {62284, "Personalized by: ZRT"},
            {62285, "Personalized by: smart card"},
            {62286, "Optimized for: AES"},
            {62287, "Optimized for: DES3"},
            {62312, "Software version: "},
            {62346, "An error occured while analizing vrrp devices list for device \"%1\"."},
            {62394, "Optimized for: full AES"},
            {62797, "Device type: %1"},
            {62833, "Smart card CIK"},
            {673, "Protocol filter(s)"},
            {713, "Router mode"},
            {714, "Promiscuous mode"},
            {62339, "Base key(s) not found for device \"%1\".\nOperation not possible."},
            {62514, "Object type: "},
            {62535, "Device \"%1\" not registered.\nOperation not possible."},
        });
  });
}

}  // namespace

std::string DeviceString(unsigned id) {
  registerDeviceStrings();
  return nbx::ui::loadString(kDeviceStrings, id);
}

int DeviceMessageBox(unsigned id, unsigned style, const std::vector<std::string>& args) {
  registerDeviceStrings();
  nbx::ui::ResourceScope scope(kDeviceStrings);
  return nbx::ui::messageBoxId(id, style, args);
}

// ---- Alarms --------------------------------------------------------------------------------------

void CAuthAlarms::Serialize(nbx::archive::Archive& ar, int reset) {
  serializePairs(ar);
  if (ar.IsStoring() && reset) SetPair(0, 1, 0);
}

std::vector<std::pair<std::string, std::int32_t>> GetPeriodComboEntries() {
  return {{DeviceString(IDS_PERIOD_10_SEC), 10}, {DeviceString(IDS_PERIOD_MINUTE), 60}, {DeviceString(IDS_PERIOD_HOUR), 3600}, {DeviceString(IDS_PERIOD_DAY), 86400},
          {DeviceString(IDS_PERIOD_INFINITE), 0}};
}

std::string GetPeriodUnitName(std::int32_t seconds) {
  switch (seconds) {
    case 0: return DeviceString(IDS_PERIOD_INFINITE);
    case 86400: return DeviceString(IDS_PERIOD_DAY);
    case 3600: return DeviceString(IDS_PERIOD_HOUR);
    case 60: return DeviceString(IDS_PERIOD_MINUTE);
    case 10: return DeviceString(IDS_PERIOD_10_SEC);
    default: return {};
  }
}

std::int32_t ParsePeriodUnitName(const std::string& text) {
  static const std::pair<unsigned, std::int32_t> order[] = {
      {IDS_PERIOD_INFINITE, 0}, {IDS_PERIOD_DAY, 86400}, {IDS_PERIOD_HOUR, 3600}, {IDS_PERIOD_MINUTE, 60}, {IDS_PERIOD_10_SEC, 10}};
  for (const auto& [id, seconds] : order)
    if (text == DeviceString(id)) return seconds;
  return -1;
}

// ---- Basic parameters ----------------------------------------------------------------------------

CBasicParameters::CBasicParameters()
    : m_xPolicy(DeviceString(IDS_POLICY_DROP)),
      m_yPolicy(DeviceString(IDS_POLICY_FORWARD)),
      m_uPolicy(DeviceString(IDS_POLICY_FORWARD)),
      m_zPolicy(DeviceString(IDS_POLICY_MANUAL)),
      m_sPolicy(DeviceString(IDS_POLICY_DONT_VERIFY)),
      m_crlPolicy(DeviceString(IDS_CRL_STRICT)) {}

void CBasicParameters::Serialize(nbx::archive::Archive& ar) {
  if (ar.IsStoring()) {
    ar << m_xPolicy << m_yPolicy << m_uPolicy << m_zPolicy << m_sPolicy << m_mtu << m_compression;
    if (GetDocumentVersion() > 54) ar << m_crlPolicy;
    return;
  }
  ar >> m_xPolicy >> m_yPolicy >> m_uPolicy >> m_zPolicy >> m_sPolicy >> m_mtu >> m_compression;
  if (GetDocumentVersion() >= 55)
    ar >> m_crlPolicy;
  else
    m_crlPolicy = DeviceString(IDS_CRL_PERMISSIVE);
}

unsigned CBasicParameters::CheckPolicies(int show) const {
  const std::string drop = DeviceString(IDS_POLICY_DROP), forward = DeviceString(IDS_POLICY_FORWARD);
  auto dropOrForward = [&](const std::string& v) { return v == drop || v == forward; };
  unsigned id = 0;
  if (!dropOrForward(m_xPolicy) || !dropOrForward(m_yPolicy) || !dropOrForward(m_uPolicy))
    id = IDS_SELECT_X_POLICY;
  else if (m_zPolicy != DeviceString(IDS_POLICY_MANUAL) && m_zPolicy != DeviceString(IDS_POLICY_AUTOMATIC))
    id = IDS_SELECT_Z_POLICY;
  else if (m_sPolicy != DeviceString(IDS_POLICY_DONT_VERIFY) && m_sPolicy != DeviceString(IDS_POLICY_VERIFY))
    id = IDS_SELECT_S_POLICY;
  if (id && show) DeviceMessageBox(id, nbx::ui::kMbIconWarning);
  return id;
}

// ---- Status --------------------------------------------------------------------------------------

void CDeviceStatus::Serialize(nbx::archive::Archive& ar) {
  if (ar.IsStoring()) {
    ar << m_updateNeeded << m_changed << m_deferredUpdateNeeded << m_deferredChanged << m_routesToApply;
    return;
  }
  const int v = GetDocumentVersion();
  ar >> m_updateNeeded >> m_changed;
  m_deferredUpdateNeeded = m_deferredChanged = 0;
  if (v >= 39) ar >> m_deferredUpdateNeeded >> m_deferredChanged;
  m_routesToApply = 0;
  if (v >= 27) ar >> m_routesToApply;
}

void CDeviceStatus::SetTransparent() {
  m_mode = 1;
  for (CVpnDomain* d : *m_ownerDomains) d->IncrementTransparentDevices();
}

void CDeviceStatus::ClearTransparent() {
  if (m_mode != 1) return;
  for (CVpnDomain* d : *m_ownerDomains) d->DecrementTransparentDevices();
  m_mode = 0;
}

void CDeviceStatus::SaveDeferredFlags() {
  if (m_deferredUpdateNeeded == m_updateNeeded && m_deferredChanged == m_changed) return;
  if (m_updateNeeded) {
    m_deferredUpdateNeeded = m_updateNeeded;
    SetDocumentModified();
  }
  if (m_changed) {
    m_deferredChanged = m_changed;
    SetDocumentModified();
  }
}

void CDeviceStatus::RestoreDeferredFlags() {
  if (!m_deferredUpdateNeeded && !m_deferredChanged) return;
  SetDocumentModified();
  if (m_deferredUpdateNeeded) m_updateNeeded = 1;
  if (m_deferredChanged) m_changed = 1;
  ClearDeferredFlags();
}

void CDeviceStatus::ClearDeferredFlags() {
  if (!m_deferredUpdateNeeded && !m_deferredChanged) return;
  m_deferredUpdateNeeded = m_deferredChanged = 0;
  SetDocumentModified();
}
