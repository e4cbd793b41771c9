#pragma once
// The export of the topology into script commands, and the two worker threads of the script
// commands: the reader of one script and the export of both.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/vlan.h"
#include "platform/win/win.h"

class CZephDevice;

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

// A line of the threads' probe log, through the script apply host.
void WriteScriptProbeLog(const std::string& text);
