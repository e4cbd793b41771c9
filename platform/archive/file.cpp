/*
 * Gives the archive its byte storage in two forms, one over a POSIX descriptor and one over a
 * block of memory, both with a position that reads and writes advance. Disk failures carry errno
 * to the caller, through Open's optional error object or a thrown FileException; a descriptor of
 * -1 means closed, and reads, writes and seeks then fail with EBADF. In memory, the kind fixed at
 * construction decides whether the block may be written, may grow and is freed here.
 */
#include "platform/archive/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/files.h"

namespace nbx::archive {
namespace {

// A missing file in a missing folder is a bad path, as the original platform reports it.
int refineMissing(int err, const std::string& path) {
  if (err != ENOENT) return err;
  auto slash = path.find_last_of('/');
  // With no slash the folder is the current one, and with only a leading slash it is the root, so
  // neither needs a check.
  if (slash == std::string::npos || slash == 0) return err;
  struct stat st {};
  std::string dir = path.substr(0, slash);
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ENOTDIR;
  return err;
}

}  // namespace

// Default for files without a position: the three calls throw badSeek with OS error 0 unless a
// subclass overrides them.
std::uint64_t File::Seek(std::int64_t, SeekFrom) {
  throw FileException(FileException::badSeek, 0, GetFilePath());
}
std::uint64_t File::GetPosition() const {
  throw FileException(FileException::badSeek, 0, GetFilePath());
}
std::uint64_t File::GetLength() const {
  throw FileException(FileException::badSeek, 0, GetFilePath());
}

// ---- DiskFile ----

DiskFile::DiskFile(const std::string& path, unsigned flags) {
  FileException error(FileException::none, 0, {});
  if (!Open(path, flags, &error)) throw error;
}

DiskFile::~DiskFile() { Abort(); }

bool DiskFile::Open(const std::string& path, unsigned flags, FileException* error) {
  // A file already open is closed first, so it is gone even when the new open fails.
  Abort();
  auto report = [&](int err) {
    if (error) *error = FileException(FileException::fromErrno(err), err, path);
    return false;
  };
  unsigned access = flags & 0x3;
  int oflags = O_CLOEXEC;
  oflags |= access == modeWrite ? O_WRONLY : access == modeReadWrite ? O_RDWR : O_RDONLY;
  bool writing = access == modeWrite || access == modeReadWrite;
  if (flags & modeCreate) oflags |= O_CREAT;
  int fd = ::open(path.c_str(), oflags, 0666);
  if (fd < 0) return report(refineMissing(errno, path));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // st starts zeroed, so a failed fstat falls through to errno. The value is taken before close,
    // which may overwrite it.
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return report(err);
  }
  // Share modes as advisory locks: writers and exclusive openers lock exclusively.
  int lock = 0;
  switch (flags & 0x70) {
    case shareExclusive:
    case shareDenyRead: lock = LOCK_EX; break;
    // Two readers asking for this mode share the lock, while a writer asking for it needs the lock
    // alone. LOCK_NB below makes a conflict fail at once instead of waiting.
    case shareDenyWrite: lock = writing ? LOCK_EX : LOCK_SH; break;
    default: break;
  }
  if (lock != 0 && ::flock(fd, lock | LOCK_NB) != 0) {
    int err = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
    ::close(fd);
    return report(err);
  }
  // Truncate only once the lock is held, so a refused open never empties another's file.
  if ((flags & modeCreate) && !(flags & modeNoTruncate) && writing && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return report(err);
  }
  fd_ = fd;
  path_ = path;
  return true;
}

void DiskFile::fail(int err) const { throw FileException(FileException::fromErrno(err), err, path_); }

std::size_t DiskFile::Read(void* data, std::size_t n) {
  if (fd_ < 0) fail(EBADF);
  auto* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd_, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    // End of file is the only way to return fewer than n bytes; short reads go round the loop
    // again.
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

void DiskFile::Write(const void* data, std::size_t n) {
  if (fd_ < 0) fail(EBADF);
  if (!files::writeAll(fd_, data, n)) fail(errno);
}

void DiskFile::Flush() {
  if (fd_ < 0) fail(EBADF);
  // EINVAL and EROFS mean the descriptor does not support syncing, so they do not count as
  // failures.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) fail(errno);
}

std::uint64_t DiskFile::Seek(std::int64_t offset, SeekFrom from) {
  if (fd_ < 0) fail(EBADF);
  int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, offset, whence);
  if (r < 0) fail(errno);
  return static_cast<std::uint64_t>(r);
}

std::uint64_t DiskFile::GetPosition() const {
  if (fd_ < 0) fail(EBADF);
  off_t r = ::lseek(fd_, 0, SEEK_CUR);
  if (r < 0) fail(errno);
  return static_cast<std::uint64_t>(r);
}

std::uint64_t DiskFile::GetLength() const {
  if (fd_ < 0) fail(EBADF);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) fail(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

void DiskFile::SetLength(std::uint64_t length) {
  if (fd_ < 0) fail(EBADF);
  // The file position stays where it was, even beyond a shorter end.
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) fail(errno);
}

void DiskFile::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  // Cleared before close, so that if fail throws, the destructor does not close the same number
  // again, which might by then belong to another file.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) fail(errno);
}

void DiskFile::Abort() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- MemoryFile ----

MemoryFile::MemoryFile(std::size_t growBy, std::size_t sizeHint)
    : growBy_(growBy == 0 ? 1024 : growBy), kind_(Kind::growing) {
  if (sizeHint == 0) return;
  reserve(sizeHint);
  // Fault the pages in with one call rather than one fault per page at the first write.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Only whole pages inside the block are passed on: with 4096-byte pages, a block at 0x1010 of
  // 0x3000 bytes gives 0x2000 to 0x4000.
  auto begin = (reinterpret_cast<std::uintptr_t>(data_) + page - 1) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data_) + capacity_) & ~(page - 1);
  if (end > begin && ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0)
    std::memset(data_, 0, capacity_);  // a kernel without it: touch them here
}

MemoryFile::~MemoryFile() {
  // Views and fixed buffers belong to the caller.
  if (kind_ == Kind::growing) std::free(data_);
}

MemoryFile::MemoryFile(const void* data, std::size_t size)
    : data_(static_cast<std::uint8_t*>(const_cast<void*>(data))), size_(size), capacity_(size), kind_(Kind::view) {}

MemoryFile::MemoryFile(void* buffer, std::size_t capacity, std::size_t size)
    : data_(static_cast<std::uint8_t*>(buffer)),
      size_(std::min(size, capacity)),
      capacity_(capacity),
      kind_(Kind::fixed) {}

std::size_t MemoryFile::Read(void* data, std::size_t n) {
  // A seek may leave pos_ past the end, where size_ - pos_ would wrap round; such a read gives 0.
  std::size_t k = pos_ < size_ ? std::min(n, size_ - pos_) : 0;
  if (k > 0) std::memcpy(data, data_ + pos_, k);
  pos_ += k;
  return k;
}

void MemoryFile::reserve(std::size_t needed) {
  if (needed <= capacity_) return;
  if (kind_ == Kind::view) throw FileException(FileException::accessDenied, 0, {});
  if (kind_ == Kind::fixed) throw ArchiveException(ArchiveException::bufferFull);
  // At least doubles, then rounds up to a multiple of growBy_. With growBy_ 1024 and nothing
  // allocated, a need of 1500 gives 2048; a later need of 2049 gives 4096.
  std::size_t grown = std::max(needed, capacity_ + std::max(growBy_, capacity_));
  grown = (grown + growBy_ - 1) / growBy_ * growBy_;
  // realloc moves large blocks by remapping their pages rather than copying them.
  void* p = std::realloc(data_, grown);
  // A failed realloc leaves the old block valid, and data_ still holds it.
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(p);
  capacity_ = grown;
}

void MemoryFile::Write(const void* data, std::size_t n) {
  if (n == 0) return;
  // Checked here too, since a write that fits the capacity never reaches the check in reserve.
  if (kind_ == Kind::view) throw FileException(FileException::accessDenied, 0, {});
  if (pos_ + n > capacity_) reserve(pos_ + n);
  // Zeroes the gap left by a seek past the end: size 4 and position 10 clear bytes 4 to 9.
  if (pos_ > size_) std::memset(data_ + size_, 0, pos_ - size_);
  std::memcpy(data_ + pos_, data, n);
  pos_ += n;
  size_ = std::max(size_, pos_);
}

std::uint64_t MemoryFile::Seek(std::int64_t offset, SeekFrom from) {
  std::int64_t base = from == begin ? 0 : from == current ? static_cast<std::int64_t>(pos_) : static_cast<std::int64_t>(size_);
  std::int64_t p = base + offset;
  if (p < 0) throw FileException(FileException::badSeek, 0, {});
  pos_ = static_cast<std::size_t>(p);
  return pos_;
}

void MemoryFile::SetLength(std::size_t length) {
  if (length > size_) {
    reserve(length);
    std::memset(data_ + size_, 0, length - size_);
  }
  size_ = length;
  if (pos_ > size_) pos_ = size_;
}

std::vector<std::uint8_t> MemoryFile::Detach() {
  // Copied before anything is released, so a failed allocation leaves the contents in place.
  std::vector<std::uint8_t> out(data_, data_ + size_);
  if (kind_ == Kind::growing) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
  }
  size_ = 0;
  pos_ = 0;
  return out;
}

}  // namespace nbx::archive
