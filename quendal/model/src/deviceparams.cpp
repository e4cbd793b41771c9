/*
 * Holds the device string table and the parts of a device that are saved with it: alarm pairs,
 * basic parameters and status flags. Policies are kept as their display text, so defaults,
 * validation and the period conversions all go through DeviceText instead of numeric codes. The
 * Serialize methods choose their fields by GetDocumentVersion() and fill in a fixed value for what
 * an older document lacks. The status flags come in a live and a deferred pair; the deferred pair
 * collects set flags until it is restored or cleared.
 */
#include "model/deviceparams.h"

#include <mutex>

#include "model/domain.h"
#include "model/resource.h"
#include "model/services.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"

// The once_flag makes repeated or concurrent calls harmless: the table is registered by the first
// call, and the others wait for it or return at once.
void RegisterDeviceStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
    nbx::ui::registerStrings(
        kDeviceStrings,
        {
            {IDS_JXB_NAME_EXISTS, "A JXB with that name already exists."},
            {IDS_ZEPH_NAME_EXISTS, "A ZEPH with that name already exists."},
            {IDS_JXB_ADDRESS_EXISTS, "The JXB \"%1\" with the same address already exists."},
            {IDS_DEVICE_ADDRESS_EXISTS, "The device \"%1\" with the same address already exists."},
            {IDS_CREATE_JXB_KB_FAILED, "Cannot create JXB Kb key."},
            {IDS_CREATE_ZEPH_KBC_FAILED, "Cannot create ZEPH Kbc key."},
            {IDS_LOCAL_CRYPTO_ERROR, "Local cryptography error."},
            {IDS_SAFE_PAD_INSTRUCTIONS, "Follow instructions on safe pad to continue..."},
            {IDS_USE_EXISTING_KBC, "Do you want to use existing Kbc key for\ndevice \"%1\" (with address %2)?"},
            {IDS_TIP_DEVICE_ADDRESS, "Address: %1, MTU: %2, Compress: %3"},
            {IDS_TRUE, "TRUE"},
            {IDS_FALSE, "FALSE"},
            {IDS_PERIOD_INFINITE, "Infinite"},
            {IDS_PERIOD_DAY, "Day"},
            {IDS_PERIOD_HOUR, "Hour"},
            {IDS_PERIOD_MINUTE, "Minute"},
            {IDS_PERIOD_10_SEC, "10 sec."},
            {IDS_SELECT_X_POLICY, "Please select a value from the list."},
            {IDS_SELECT_Z_POLICY, "Please select a value from the list."},
            {IDS_SELECT_S_POLICY, "Please select a value from the list."},
            {IDS_CRL_STRICT, "strict"},
            {IDS_CRL_PERMISSIVE, "permissive"},
            {IDS_POLICY_DROP, "Drop"},
            {IDS_POLICY_FORWARD, "Forward"},
            {IDS_POLICY_MANUAL, "Manual"},
            {IDS_POLICY_AUTOMATIC, "Automatic"},
            {IDS_POLICY_DONT_VERIFY, "Don't verify"},
            {IDS_POLICY_VERIFY, "Verify"},
            {IDS_MIB_SUFFIX, ".mib"},
            {IDS_DEVICE_KB_NOT_FOUND, "Cannot find device Kb key(s)."},
            {IDS_CREATE_ZEPH_KBI_FAILED, "Cannot create ZEPH Kbi key."},
            {IDS_REPLACE_KBC_WRONG_TYPE, "A Kbc key with wrong type exists for\ndevice \"%1\" (with address %2).\n Do you want to replace it?"},
            {IDS_REPLACE_KBI_WRONG_LENGTH, "A Kbi key with wrong length exists for\ndevice \"%1\" (with address %2).\n Do you want to replace it?"},
            {IDS_CHANGE_KB_IDENTIFIER_FAILED, "Cannot change device Kb key(s) identifier."},
            {IDS_TIP_PERSONALIZED_ZRT, "Personalized by: ZRT"},
            {IDS_TIP_PERSONALIZED_SMART_CARD, "Personalized by: smart card"},
            {IDS_TIP_OPTIMIZED_AES, "Optimized for: AES"},
            {IDS_TIP_OPTIMIZED_DES3, "Optimized for: DES3"},
            {IDS_TIP_SOFTWARE_VERSION, "Software version: "},
            {IDS_VRRP_LIST_ERROR, "An error occured while analizing vrrp devices list for device \"%1\"."},
            {IDS_TIP_OPTIMIZED_FULL_AES, "Optimized for: full AES"},
            {IDS_TIP_DEVICE_TYPE, "Device type: %1"},
            {IDS_TIP_SMART_CARD_CIK, "Smart card CIK"},
            {IDS_TIP_PROTOCOL_FILTERS, "Protocol filter(s)"},
            {IDS_TIP_ROUTER_MODE, "Router mode"},
            {IDS_TIP_PROMISCUOUS_MODE, "Promiscuous mode"},
            {IDS_BASE_KEYS_NOT_FOUND, "Base key(s) not found for device \"%1\".\nOperation not possible."},
            {IDS_TIP_OBJECT_TYPE, "Object type: "},
            {IDS_DEVICE_NOT_REGISTERED, "Device \"%1\" not registered.\nOperation not possible."},
        });
  });
}

// ---- Alarms --------------------------------------------------------------------------------------

void CAuthAlarms::Serialize(nbx::archive::Archive& ar, int reset) {
  serializePairs(ar);
  // The reset follows the write, so the saved pairs still hold the values from before it. When
  // reading, the reset argument has no effect.
  if (ar.IsStoring() && reset) SetPair(0, 1, 0);
}

// Values are in seconds and run from shortest to longest. Infinite is coded as 0 and is placed
// last, so the list is not in numeric order.
std::vector<std::pair<std::string, std::int32_t>> GetPeriodComboEntries() {
  return {{DeviceText::text(IDS_PERIOD_10_SEC), 10}, {DeviceText::text(IDS_PERIOD_MINUTE), 60}, {DeviceText::text(IDS_PERIOD_HOUR), 3600}, {DeviceText::text(IDS_PERIOD_DAY), 86400},
          {DeviceText::text(IDS_PERIOD_INFINITE), 0}};
}

// Matches only the five exact values and does no rounding or splitting: 60 gives the minute text,
// while 120 gives an empty string.
std::string GetPeriodUnitName(std::int32_t seconds) {
  switch (seconds) {
    case 0: return DeviceText::text(IDS_PERIOD_INFINITE);
    case 86400: return DeviceText::text(IDS_PERIOD_DAY);
    case 3600: return DeviceText::text(IDS_PERIOD_HOUR);
    case 60: return DeviceText::text(IDS_PERIOD_MINUTE);
    case 10: return DeviceText::text(IDS_PERIOD_10_SEC);
    default: return {};
  }
}

// The inverse of GetPeriodUnitName, by exact comparison with the registered texts. Unknown text
// gives -1, because 0 is already the valid value for an infinite period.
std::int32_t ParsePeriodUnitName(const std::string& text) {
  static const std::pair<unsigned, std::int32_t> order[] = {
      {IDS_PERIOD_INFINITE, 0}, {IDS_PERIOD_DAY, 86400}, {IDS_PERIOD_HOUR, 3600}, {IDS_PERIOD_MINUTE, 60}, {IDS_PERIOD_10_SEC, 10}};
  for (const auto& [id, seconds] : order)
    if (text == DeviceText::text(id)) return seconds;
  return -1;
}

// ---- Basic parameters ----------------------------------------------------------------------------

CBasicParameters::CBasicParameters()
    : m_xPolicy(DeviceText::text(IDS_POLICY_DROP)),
      m_yPolicy(DeviceText::text(IDS_POLICY_FORWARD)),
      m_uPolicy(DeviceText::text(IDS_POLICY_FORWARD)),
      m_zPolicy(DeviceText::text(IDS_POLICY_MANUAL)),
      m_sPolicy(DeviceText::text(IDS_POLICY_DONT_VERIFY)),
      m_crlPolicy(DeviceText::text(IDS_CRL_STRICT)) {}

void CBasicParameters::Serialize(nbx::archive::Archive& ar) {
  if (ar.IsStoring()) {
    ar << m_xPolicy << m_yPolicy << m_uPolicy << m_zPolicy << m_sPolicy << m_mtu << m_compression;
    // For whole version numbers this is the same limit as the >= 55 test in the reading branch.
    // The two must change together, or the fields that follow would be read from the wrong
    // position.
    if (GetDocumentVersion() > 54) ar << m_crlPolicy;
    return;
  }
  ar >> m_xPolicy >> m_yPolicy >> m_uPolicy >> m_zPolicy >> m_sPolicy >> m_mtu >> m_compression;
  // Documents before version 55 carry no CRL policy and become permissive, although a newly
  // constructed object starts as strict.
  if (GetDocumentVersion() >= 55)
    ar >> m_crlPolicy;
  else
    m_crlPolicy = DeviceText::text(IDS_CRL_PERMISSIVE);
}

// Returns 0 when the policies pass, otherwise the string id of the first check that fails. An
// empty m_zPolicy with valid x, y and u policies gives IDS_SELECT_Z_POLICY, and m_sPolicy is then
// not looked at.
unsigned CBasicParameters::CheckPolicies(int show) const {
  const std::string drop = DeviceText::text(IDS_POLICY_DROP), forward = DeviceText::text(IDS_POLICY_FORWARD);
  auto dropOrForward = [&](const std::string& v) { return v == drop || v == forward; };
  unsigned id = 0;
  if (!dropOrForward(m_xPolicy) || !dropOrForward(m_yPolicy) || !dropOrForward(m_uPolicy))
    id = IDS_SELECT_X_POLICY;
  else if (m_zPolicy != DeviceText::text(IDS_POLICY_MANUAL) && m_zPolicy != DeviceText::text(IDS_POLICY_AUTOMATIC))
    id = IDS_SELECT_Z_POLICY;
  else if (m_sPolicy != DeviceText::text(IDS_POLICY_DONT_VERIFY) && m_sPolicy != DeviceText::text(IDS_POLICY_VERIFY))
    id = IDS_SELECT_S_POLICY;
  // With show equal to 0 the check is silent and the caller has just the returned id to go by.
  if (id && show) DeviceText::message(id, nbx::ui::kMbIconWarning);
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
  // Cleared before the version test so that a document older than 39 cannot leave earlier values
  // in the object. For example, version 30 gives zero deferred flags but still reads
  // m_routesToApply, which is present from version 27.
  m_deferredUpdateNeeded = m_deferredChanged = 0;
  if (v >= 39) ar >> m_deferredUpdateNeeded >> m_deferredChanged;
  m_routesToApply = 0;
  if (v >= 27) ar >> m_routesToApply;
}

void CDeviceStatus::SetTransparent() {
  m_mode = 1;
  for (CVpnDomain* d : *m_ownerDomains) d->IncrementTransparentDevices();
}

// Undoes the counting done by SetTransparent. The mode test keeps the domain counters balanced:
// without it, a device that is not transparent would lower counts it had never raised. The owner
// domains must be the same at both calls.
void CDeviceStatus::ClearTransparent() {
  if (m_mode != 1) return;
  for (CVpnDomain* d : *m_ownerDomains) d->DecrementTransparentDevices();
  m_mode = 0;
}

// Copies only flags that are set, so a live flag of 0 never clears a deferred one. With live flags
// 1 and 0 and deferred flags 0 and 1, the deferred pair ends as 1 and 1. The document is marked
// modified only when a live flag is copied.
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

// Merges the deferred flags into the live ones: a live flag that is already set stays set, even if
// its deferred partner is 0.
void CDeviceStatus::RestoreDeferredFlags() {
  if (!m_deferredUpdateNeeded && !m_deferredChanged) return;
  SetDocumentModified();
  if (m_deferredUpdateNeeded) m_updateNeeded = 1;
  if (m_deferredChanged) m_changed = 1;
  // Has to come last, since the two tests above still read the deferred flags.
  ClearDeferredFlags();
}

void CDeviceStatus::ClearDeferredFlags() {
  // Returning early keeps a document from being marked modified when there is nothing to clear.
  if (!m_deferredUpdateNeeded && !m_deferredChanged) return;
  m_deferredUpdateNeeded = m_deferredChanged = 0;
  SetDocumentModified();
}
