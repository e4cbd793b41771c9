#pragma once
// Small operations on topology objects that the commands' apply code and the import use.
#include <cstdint>
#include <functional>
#include <string>

#include "model/deviceparams.h"
#include "model/vpndevice.h"
#include "scripts/parameters.h"

// Each adds the names of the list to the device's list, skipping names it already holds.
void AddPathThruSupervisorsToDevice(CVpnDevice* device, const CParameterStringList& names);
void AddGetTrapSupervisorsToDevice(CVpnDevice* device, const CParameterStringList& names);
void AddSyslogServersToDevice(CVpnDevice* device, const CParameterStringList& names);
void AddDhcpServersToDevice(CVpnDevice* device, const CParameterStringList& names);
void AddOcspServersToDevice(CVpnDevice* device, const CParameterStringList& names);

// The count of an alarm pair, keeping its period.
template <int N>
void SetAlarmCount(CAlarmPairs<N>& part, int index, std::int32_t count) {
  part.SetPair(index, count, part.GetPeriod(index));
}

// The period of an alarm pair from its unit label; FALSE, and nothing changed, for another text.
template <int N>
bool SetAlarmPeriodText(CAlarmPairs<N>& part, int index, const std::string& unit) {
  const std::int32_t seconds = ParsePeriodUnitName(unit);
  if (seconds < 0) return false;
  part.SetPair(index, part.GetCount(index), seconds);
  return true;
}

// The application's processing mode around an import, entered when its option is on: the script
// apply host's option, start and end.
class CImportProcessingMode {
 public:
  CImportProcessingMode();
  ~CImportProcessingMode();
  CImportProcessingMode(const CImportProcessingMode&) = delete;
  CImportProcessingMode& operator=(const CImportProcessingMode&) = delete;

 private:
  bool m_entered;
};
