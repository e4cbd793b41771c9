// The two worker threads of the script commands: the reading of one script into the engine's
// registry, and the export of the topology into the network and security-policy scripts.
#include <memory>

#include "scripts/applyhost.h"
#include "scripts/engine.h"
#include "scripts/export.h"
#include "scripts/reader.h"
#include "scripts/writer.h"

void WriteScriptProbeLog(const std::string& text) { GetScriptApplyHost().WriteProbeLog(text); }

// The END line is logged whatever the reading returned, and that result goes back unchanged.
long ParseScriptFile(const std::string& path) {
  WriteScriptProbeLog("BEGIN : parsing " + path);
  const long result = ReadConfigurationScript(path);
  WriteScriptProbeLog("END   : parsing " + path);
  return result;
}

// Returns 0 when both scripts were replaced, 1 when a writer could not be set up or the writing or
// the commit failed, and 2 when the descriptors could not be built.
int ExportScriptFiles(const ScriptFilePaths& paths) {
  WriteScriptProbeLog("BEGIN : export to script files");
  std::unique_ptr<CXConfWriterNetwork> network(CXConfWriterNetwork::Create(paths.network));
  if (!network) {
    WriteScriptProbeLog("END   : export to script files");
    return 1;
  }
  std::unique_ptr<CXConfWriterSecurity> security(CXConfWriterSecurity::Create(paths.security));
  if (!security) {
    WriteScriptProbeLog("END   : export to script files");
    return 1;
  }
  // Its message shown, neither file written.
  if (!BuildExportDescriptors(1)) return 2;
  struct Side {
    CXConfWriter& writer;
    CDescriptorList& list;
    const char* name;
  };
  bool written = true;
  for (const Side& side : {Side{*network, GetNetworkSideList(1), "Network"},
                           Side{*security, GetSecuritySideList(1), "Security Policy"}}) {
    WriteScriptProbeLog(std::string("  BEGIN : export to ") + side.name + " script file");
    side.writer.StartDocument();
    for (const auto& d : side.list) d->WriteToScript();
    // After a first failure the && skips FinishDocument for the side that follows; its hidden copy
    // then goes with its destructor, and the commit below is not tried.
    written = written && side.writer.FinishDocument() >= 0;
    WriteScriptProbeLog(std::string("  END   : export to ") + side.name + " script file");
  }
  // Neither target is replaced unless both were written, and then both together.
  if (written) written = CXConfWriter::CommitTogether(*network, *security) >= 0;
  // Destroying the writers removes any hidden copy they still hold and clears the pointers that
  // GetNetworkScriptWriter and GetSecurityScriptWriter return.
  network.reset();
  security.reset();
  ClearRegistry(1, true);
  WriteScriptProbeLog("END   : export to script files");
  return written ? 0 : 1;
}

nbx::win::DWORD ParseScriptFileThread(void* path) {
  if (nbx::win::WinThread* t = nbx::win::CurrentThread()) t->m_bAutoDelete = false;
  // The argument must point to a live std::string; after this copy the thread no longer touches
  // it.
  const std::string copy = *static_cast<const std::string*>(path);
  return static_cast<nbx::win::DWORD>(ParseScriptFile(copy));
}

nbx::win::DWORD ExportScriptFilesThread(void* paths) {
  if (nbx::win::WinThread* t = nbx::win::CurrentThread()) t->m_bAutoDelete = false;
  // Here the argument must be a ScriptFilePaths, as the cast checks nothing; it too is needed only
  // until the copy is made.
  const ScriptFilePaths copy = *static_cast<const ScriptFilePaths*>(paths);
  return static_cast<nbx::win::DWORD>(ExportScriptFiles(copy));
}
