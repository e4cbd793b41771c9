#pragma once
// The tar archives of the manager backup, written and read with libarchive: plain tar with bare
// member names, every file created owner-only; extraction into a fresh private folder that takes
// only the members the caller knows, refuses unsafe members and never follows a link. No shell and
// no change of the process's current folder: every path is absolute.
#include <functional>
#include <string>
#include <vector>

namespace nbx::backup {

// One member to write: its name in the archive and the file or folder it comes from (a folder is
// stored with its whole tree under that name).
struct TarSource {
  std::string member;
  std::string path;
};

// Writes the members, in order, to a temporary file beside `archivePath` and renames it over the
// path once complete, so the path holds the whole archive or what it held before. Files whose names
// end with `excludeSuffix` (when not empty) are left out wherever they lie; links and special files
// in a tree are left out. False with the error text.
bool WriteTarArchive(const std::string& archivePath, const std::vector<TarSource>& members,
                     const std::string& excludeSuffix, std::string& error);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(const std::string& text);

enum class TarStatus { Ok, NotAnArchive, Failed };

// A member name as the console reads it: Windows-1252 names (not valid UTF-8) converted to UTF-8,
// then the French month names février, août and décembre with any one character in place of the
// accented letter written fevrier, aout and decembre.
std::string NormaliseMemberName(const std::string& raw);

// Where a member goes: the relative path under the extraction folder, or empty to ignore it.
using MemberFilter = std::function<std::string(const std::string& name, bool isFolder)>;

struct ExtractResult {
  TarStatus status = TarStatus::Failed;
  std::string error;                  // libarchive's text, or the member refused and why
  bool unsafe = false;                // a member was refused
  std::string folder;                 // the fresh private folder (mode 0700)
  std::vector<std::string> extracted;  // relative paths of the files written, in archive order
  std::vector<std::string> ignored;    // names of the members the filter left out
};

// Extracts the members `filter` accepts from `archivePath` into a fresh private folder made under
// `parentFolder`. Any member that is a link or a special file, or whose name is absolute or holds a
// ".." part, refuses the whole archive (Failed) before anything is written. A file that is no tar
// archive at all gives NotAnArchive. Created files are owner-only. The caller removes the folder.
ExtractResult ExtractTarArchive(const std::string& archivePath, const std::string& parentFolder,
                                const MemberFilter& filter);

// Makes a fresh private folder (mode 0700) under `parentFolder`; empty on failure.
std::string MakePrivateFolder(const std::string& parentFolder);

}  // namespace nbx::backup
