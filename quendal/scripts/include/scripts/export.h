#pragma once
// The export of the topology into script commands, the VRRP group records it reads, and the two
// worker threads of the script commands: the reader of one script and the export of both.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/vlan.h"
#include "platform/win/win.h"

class CZephDevice;

// One VRRP interface of a group: its side, identifier, virtual address and mask, the port of each
// member (Halvex members only) and its VLANs.
struct SVrrpInterfaceEntry {
  int sideA = 1;
  int id = 0;
  std::uint32_t address = 0, mask = 0;
  std::array<std::uint32_t, 4> ports{};
  CVlanList vlans;
};

struct SVrrpGroupRecord {
  std::array<CZephDevice*, 4> members{};
  CZephDevice* master = nullptr;
  std::vector<SVrrpInterfaceEntry> entries;
  std::uint32_t ipsecAddress = 0, ipsecMask = 0;
};

// The groups of the devices that belong to one, in the list's order of their first member.
void BuildVrrpGroups(const std::vector<CZephDevice*>& devices, std::vector<SVrrpGroupRecord>& groups);

// Builds every command of the topology into the registry and orders them; FALSE after the message
// of a refused value or of a refused check (the registry is then empty).
bool BuildExportDescriptors(int registry);

// The export thread's parameter: the network script's path, then the security-policy script's.
struct ScriptFilePaths {
  std::string network;
  std::string security;
};

// Thread procedures (started through BeginThreadOrExit). The reader's exit code is the reading's
// result; the export's is 0 when both files were written, 2 when the commands were refused (after
// their message) and 1 when a file could not be written.
nbx::win::DWORD ParseScriptFileThread(void* path);
nbx::win::DWORD ExportScriptFilesThread(void* paths);
// Their bodies, on the calling thread.
long ParseScriptFile(const std::string& path);
int ExportScriptFiles(const ScriptFilePaths& paths);

// The probe log writer of the threads (none by default).
using ScriptProbeLogWriter = void (*)(const std::string& text);
void SetScriptProbeLogWriter(ScriptProbeLogWriter writer);
void WriteScriptProbeLog(const std::string& text);
