/*
 * Merges names from script parameters into a device's supervisor and server lists without repeats,
 * and holds the host's import processing mode for the lifetime of an object.
 */
#include "scripts/helpers.h"

#include <algorithm>

#include "scripts/applyhost.h"

namespace {

void addNames(std::vector<std::string>& to, const CParameterStringList& names) {
  // The search also covers names appended by this call: merging a, b, a into a list holding b adds
  // one a.
  for (const auto& n : names.GetValues())
    if (std::find(to.begin(), to.end(), n) == to.end()) to.push_back(n);
}

}  // namespace

void AddPathThruSupervisorsToDevice(CVpnDevice* device, const CParameterStringList& names) {
  addNames(device->GetSupervisorServers(), names);
}
void AddGetTrapSupervisorsToDevice(CVpnDevice* device, const CParameterStringList& names) {
  addNames(device->GetSnmpSupervisorList(), names);
}
void AddSyslogServersToDevice(CVpnDevice* device, const CParameterStringList& names) {
  addNames(device->GetSyslogServers(), names);
}
void AddDhcpServersToDevice(CVpnDevice* device, const CParameterStringList& names) {
  addNames(device->GetDhcpServers(), names);
}
void AddOcspServersToDevice(CVpnDevice* device, const CParameterStringList& names) {
  addNames(device->GetOcspServerList(), names);
}

// The answer is kept, so the destructor ends only a mode this constructor began.
CImportProcessingMode::CImportProcessingMode() : m_entered(GetScriptApplyHost().ImportProcessingModeOn()) {
  if (m_entered) GetScriptApplyHost().BeginImportProcessingMode();
}

CImportProcessingMode::~CImportProcessingMode() {
  if (m_entered) GetScriptApplyHost().EndImportProcessingMode();
}
