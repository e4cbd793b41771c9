#pragma once
// The parameter records every device carries: alarm thresholds, basic parameters (default
// policies, MTU, compression, CRL policy) and the status record (installed state, update flags).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/archive/archive.h"
#include "platform/ui/moduletext.h"

class CVpnDomain;

// The texts of the model's device messages and names.
inline constexpr char kDeviceStrings[] = "nbx_model_devices";
void RegisterDeviceStrings();
using DeviceText = nbx::ui::ModuleText<kDeviceStrings, RegisterDeviceStrings>;

// An array of N (count, period) pairs.
template <int N>
class CAlarmPairs {
 public:
  static constexpr int kPairs = N;
  std::int32_t GetCount(int index) const { return m_pairs[index][0]; }
  std::int32_t GetPeriod(int index) const { return m_pairs[index][1]; }
  void SetPair(int index, std::int32_t count, std::int32_t period) {
    m_pairs[index][0] = count;
    m_pairs[index][1] = period;
  }
  bool operator==(const CAlarmPairs&) const = default;

 protected:
  void serializePairs(nbx::archive::Archive& ar) {
    for (auto& p : m_pairs) {
      if (ar.IsStoring())
        ar << p[0] << p[1];
      else
        ar >> p[0] >> p[1];
    }
  }
  std::int32_t m_pairs[N][2] = {};
};

class CAuthAlarms : public CAlarmPairs<4> {
 public:
  CAuthAlarms() { SetPair(0, 1, 0); }
  // Storing with reset sets the reboot pair back to (1, 0) once written.
  void Serialize(nbx::archive::Archive& ar, int reset);
};
class CNetAlarms : public CAlarmPairs<5> {
 public:
  void Serialize(nbx::archive::Archive& ar) { serializePairs(ar); }
};
class CNetAlarmsJXB : public CAlarmPairs<4> {
 public:
  void Serialize(nbx::archive::Archive& ar) { serializePairs(ar); }
};
class CNetAlarmsZEPH : public CAlarmPairs<4> {
 public:
  void Serialize(nbx::archive::Archive& ar) { serializePairs(ar); }
};

// Alarm counts lie in 0..9999999; periods are 0 (infinite), 10, 60, 3600 or 86400 seconds.
constexpr std::int32_t kMaxAlarmCount = 9999999;
// The unit text of a period; empty for any other value.
std::string GetPeriodUnitName(std::int32_t seconds);
// The seconds of a unit text (exact); -1 for any other text.
std::int32_t ParsePeriodUnitName(const std::string& text);
// The unit texts and their seconds, in the order of the period combo.
std::vector<std::pair<std::string, std::int32_t>> GetPeriodComboEntries();

class CBasicParameters {
 public:
  CBasicParameters();
  void Serialize(nbx::archive::Archive& ar);
  bool operator==(const CBasicParameters&) const = default;
  int GetCompression() const { return m_compression; }

  // The value checks run when a dialog saves its data: 0 when the policies are in their lists,
  // else the message of the first one that is not (391 X/Y/U, 392 Z, 393 S), shown as an
  // exclamation box when show is set.
  unsigned CheckPolicies(int show) const;
  // MTU 0 (not set) or 64..9999.
  static bool IsValidMtu(std::int32_t mtu) { return mtu == 0 || (mtu >= 64 && mtu <= 9999); }

  std::string m_xPolicy, m_yPolicy, m_uPolicy, m_zPolicy, m_sPolicy, m_crlPolicy;
  std::int32_t m_mtu = 0;
  std::int32_t m_compression = 0;
};

class CDeviceStatus {
 public:
  explicit CDeviceStatus(std::vector<CVpnDomain*>& ownerDomains) : m_ownerDomains(&ownerDomains) {}
  virtual ~CDeviceStatus() = default;
  CDeviceStatus(const CDeviceStatus&) = delete;
  CDeviceStatus& operator=(const CDeviceStatus&) = delete;

  // The update flags; installed and mode are stored by the device itself.
  void Serialize(nbx::archive::Archive& ar);

  int IsInstalled() const { return m_installed == 1; }
  int IsTransparent() const { return m_installed != 1 && m_mode == 1; }
  int IsUninstalled() const { return m_installed != 1 && m_mode == 0; }
  int IsUpdateNeededFirst(int deferred = 0) const { return deferred ? m_deferredUpdateNeeded : m_updateNeeded; }
  int IsModified(int deferred = 0) const { return deferred ? m_deferredChanged : m_changed; }
  void SetUpdateNeededFirst(int value) { m_updateNeeded = value; }
  void SetUpdateNeededSecond(int value) { m_changed = value; }
  void SetInstalled(int value) { m_installed = value; }
  std::int32_t GetMode() const { return m_mode; }
  void SetTransparent();
  void ClearTransparent();
  void ClearMode() { m_mode = 0; }
  void SaveDeferredFlags();
  void RestoreDeferredFlags();
  void ClearDeferredFlags();
  int AreRoutesPending() const { return m_routesToApply; }
  void SetRoutesPending(int value) { m_routesToApply = value; }

 protected:
  std::int32_t m_installed = 0;
  std::int32_t m_mode = 0;
  std::int32_t m_updateNeeded = 0;
  std::int32_t m_changed = 0;
  std::int32_t m_deferredUpdateNeeded = 0;
  std::int32_t m_deferredChanged = 0;
  std::int32_t m_routesToApply = 0;
  std::vector<CVpnDomain*>* m_ownerDomains;
};

// Both update-needed flags of a status record.
inline void SetDeviceUpdateNeeded(CDeviceStatus& status) {
  status.SetUpdateNeededFirst(1);
  status.SetUpdateNeededSecond(1);
}

