#pragma once
// Whole-file writes shared by every store that must never leave a half-written file behind.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// Files that belong together, replaced together. Each temporary is complete and flushed, in the
// folder of `marker`, beside its target, and named "." + the target's name + "." + anything. The
// pairs are recorded in `marker` (written whole), then each temporary is renamed over its target
// (`step` is called after each rename), then the marker is removed. A process killed meanwhile
// leaves the marker, and completeReplacements(marker), run before those files are next read or
// written, renames what is left: the targets are then all of the old write or all of the new one.
// notStarted: the marker could not be written, nothing is replaced and the temporaries stay the
// caller's. pending: a rename failed; the marker and the temporaries left stay for the completion
// (the caller leaves them). `error` says why.
struct Replacement {
  std::string temporary;  // paths
  std::string target;
};
enum class ReplaceResult { replaced, notStarted, pending };
ReplaceResult replaceTogether(const std::string& marker, const std::vector<Replacement>& files,
                              std::string* error = nullptr, const std::function<void()>& step = nullptr);
// Finishes the replacements a killed replaceTogether left in `marker`, then removes the marker.
// Only names of the marker's own folder that follow the temporaries' rule are renamed.
void completeReplacements(const std::string& marker);

// Opens `path` for reading only when it is a regular file: checked before the open (a FIFO or a
// device is never opened, so nothing blocks) and again on the file opened. With `followLinks`
// false a link is refused (ELOOP). The descriptor, or -1 with errno: EISDIR for a folder, EINVAL
// for anything else that is not a regular file.
int openRegularFile(const std::string& path, bool followLinks = true);
// Reads the regular file at `path` whole, at most `limit` bytes (EFBIG past it, refused after at
// most one read buffer past it): 0 with `bytes`, else the error as openRegularFile gives it or the
// read's, with `bytes` empty.
int readRegularFile(const std::string& path, std::size_t limit, std::string& bytes, bool followLinks = true);

// Flushes the folder holding `path` (its entries, after a rename or a creation).
bool syncFolder(const std::string& path);

}  // namespace nbx::files
