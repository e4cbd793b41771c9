#pragma once
// Whole-file writes shared by every store that must never leave a half-written file behind.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace nbx::files {

// Writes every byte, retrying short writes and interruptions; false on the first error (errno set).
bool writeAll(int fd, const void* data, std::size_t size);
inline bool writeAll(int fd, std::string_view bytes) { return writeAll(fd, bytes.data(), bytes.size()); }

// Writes `bytes` to a temporary file beside `path` (created with `mode`), flushes it to disk,
// renames it over `path` and flushes the folder, so readers (and a restart after a power loss) see
// the old file or the new one, never a mix. Temporary files of `path` left by a writer that died are
// removed first. On failure the temporary file is removed, `path` is left as it was, and `error`
// (when given) says why.
bool replaceFile(const std::string& path, std::string_view bytes, mode_t mode = 0600, std::string* error = nullptr);

// Removes `<path>.tmp.<pid>` files whose process is gone.
void removeLeftovers(const std::string& path);
// Removes the files of `folder` named `<prefix><pid>`, or `<prefix><pid>.<anything>` when
// `anySuffix`, whose process is gone.
void removeDeadWritersFiles(const std::string& folder, const std::string& prefix, bool anySuffix);

// Flushes the folder holding `path` (its entries, after a rename or a creation).
bool syncFolder(const std::string& path);

}  // namespace nbx::files
