#include "scripts/helpers.h"

#include <algorithm>

namespace {

void addNames(std::vector<std::string>& to, const CParameterStringList& names) {
  for (const auto& n : names.GetValues())
    if (std::find(to.begin(), to.end(), n) == to.end()) to.push_back(n);
}

std::function<void()> g_beginProcessing, g_endProcessing;
std::function<bool()> g_processingOption;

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

void SetProcessingModeHooks(std::function<bool()> optionOn, std::function<void()> begin, std::function<void()> end) {
  g_processingOption = std::move(optionOn);
  g_beginProcessing = std::move(begin);
  g_endProcessing = std::move(end);
}

CImportProcessingMode::CImportProcessingMode()
    : m_entered(g_processingOption && g_processingOption() && g_beginProcessing) {
  if (m_entered) g_beginProcessing();
}

CImportProcessingMode::~CImportProcessingMode() {
  if (m_entered && g_endProcessing) g_endProcessing();
}
