#pragma once
// Library-internal services shared by the core, the management sheet and the tests.
#include <string>
#include <string_view>
#include <vector>

#include "dravit/dravit.h"

namespace dravit::detail {

// Every scope made so far, sorted by name.
DRAVIT_API std::vector<SDravit__Severity*> Scopes();
// The scope of this name, made (and its ".dvc" read) when it does not exist yet.
DRAVIT_API SDravit__Severity* FindOrMakeScope(std::string_view name);

// The "VQlog" folder of the program's folder.
DRAVIT_API std::string LogFolder();
// "<LogFolder>/<scope>.dvc"; characters outside [A-Za-z0-9_.-] of the name become '_'.
DRAVIT_API std::string DvcPath(std::string_view scope);
// Reads the scope's ".dvc" into its thresholds (missing file or values: unchanged). False when the
// file exists but a line could not be used (the other lines still apply).
DRAVIT_API bool LoadDvc(SDravit__Severity* scope);
// Writes the scope's thresholds to its ".dvc" (temporary file, then rename).
DRAVIT_API bool SaveDvc(const SDravit__Severity* scope);

// The module name used for log files: the shared object holding `address` ("lib" and ".so..."
// removed), or the program for null.
DRAVIT_API std::string ModuleName(const void* address);
// "<LogFolder>/<name>.log" and its ".old.log".
DRAVIT_API std::string LogPath(std::string_view moduleName);
DRAVIT_API std::string OldLogPath(std::string_view moduleName);
// The size cap in force for log files opened from now on.
DRAVIT_API unsigned long LogSizeCap();

inline constexpr const char* kEndBanner = "======== END ========\n";
inline constexpr const char* kRewindBanner = "======== REWIND ========\n";

}  // namespace dravit::detail
