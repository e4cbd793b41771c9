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

// A set of files of several folders replaced together, with files the new set no longer holds.
// Each temporary is writeSetTemporary's, beside its target; every target and removal lies in one of
// `folders`. The marker (in one of them) records the pairs and the removals by folder and name,
// then the temporaries are renamed (`step` after each), the removals removed, the marker removed.
// completeSetReplacements, run before the set is next read or written, finishes what a killed
// process left after its marker (the renames left, then the removals) and removes the temporaries
// that processes now gone left without a marker: the set is then all of one save or all of the
// other. Results as replaceTogether's.
ReplaceResult replaceSetTogether(const std::string& marker, const std::vector<std::string>& folders,
                                 const std::vector<Replacement>& files, const std::vector<std::string>& removals,
                                 std::string* error = nullptr, const std::function<void()>& step = nullptr);
void completeSetReplacements(const std::string& marker, const std::vector<std::string>& folders);
// The temporary of `target` for a set: "." + its name + ".set." + this process's id, beside it.
std::string setTemporary(const std::string& target);
// Writes `bytes` to setTemporary(target) (created with `mode`) and flushes it: the temporary's
// path, or empty with errno (nothing left behind).
std::string writeSetTemporary(const std::string& target, std::string_view bytes, mode_t mode = 0600);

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
