#pragma once
// Stands in for the program's folder, the common data folder and the per-user folders of the
// original platform. One home folder (NBX_HOME) holds what the program's folder held.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace nbx::paths {

// The program's folder: $NBX_HOME, else $XDG_DATA_HOME/nbx, else ~/.local/share/nbx.
std::string home();
// Settings folder (registry files): $NBX_SETTINGS, else $XDG_CONFIG_HOME/nbx, else ~/.config/nbx.
std::string settings();
// Runtime folder for named objects shared between processes: $NBX_RUNTIME, else
// $XDG_RUNTIME_DIR/nbx, else /tmp/nbx-<uid>. Created on first use with mode 0700.
std::string runtime();

// A relative path as the system writes it ("Configuration\\nbx_data.nbx") in this system's form.
std::string fromSystem(std::string_view systemPath);
// Joins with exactly one '/' between the parts; a system-style rest is converted first.
std::string join(std::string_view base, std::string_view rest);
// home() joined with a system-style relative path.
std::string inHome(std::string_view systemRelative);

// Creates the folder and every missing parent with `mode`; true when it is a folder afterwards, else
// `*error` (when given) gets the errno of the step that failed. With an owner-only mode (no group or
// other bits) an existing folder of this user also loses its group and other bits; parents that
// exist are left as they are.
inline constexpr mode_t kOwnerOnly = 0700;
bool makeDirs(const std::string& dir, mode_t mode = 0755, int* error = nullptr);

// True when `candidate`, once normalised, stays inside `folder` (no "..", no absolute escape).
bool staysInside(std::string_view folder, std::string_view candidate);

}  // namespace nbx::paths
