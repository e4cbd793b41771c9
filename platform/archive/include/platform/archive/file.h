#pragma once
// Stands in for the framework's file classes under an archive: a byte stream interface with a disk
// file (POSIX descriptor; the share modes become advisory flock locks, so two openers that would
// refuse each other on the original platform refuse each other here) and a memory file (growing,
// over the caller's bytes for reading, or over a fixed buffer for writing). Failures of the disk
// file raise FileException with the framework's file-error causes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/archive/exceptions.h"

namespace nbx::archive {

class File {
 public:
  enum SeekFrom { begin = 0, current = 1, end = 2 };
  virtual ~File() = default;
  // Reads up to n bytes; fewer only at the end of the file.
  virtual std::size_t Read(void* data, std::size_t n) = 0;
  // Writes all n bytes or throws.
  virtual void Write(const void* data, std::size_t n) = 0;
  virtual void Flush() {}
  virtual std::uint64_t Seek(std::int64_t offset, SeekFrom from);
  virtual std::uint64_t GetPosition() const;
  virtual std::uint64_t GetLength() const;
  virtual void Close() {}
  virtual std::string GetFilePath() const { return {}; }
};

class DiskFile : public File {
 public:
  // Open flags (combine one mode, one share mode and the options).
  enum OpenFlags : unsigned {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
  };

  DiskFile() = default;
  // Opens or throws FileException.
  DiskFile(const std::string& path, unsigned flags);
  ~DiskFile() override;
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Opens the file; false (with the error in *error when given) on failure. Paths use '/'.
  bool Open(const std::string& path, unsigned flags, FileException* error = nullptr);
  bool IsOpen() const { return fd_ >= 0; }

  std::size_t Read(void* data, std::size_t n) override;
  void Write(const void* data, std::size_t n) override;
  void Flush() override;  // to the disk (fsync)
  std::uint64_t Seek(std::int64_t offset, SeekFrom from) override;
  std::uint64_t GetPosition() const override;
  std::uint64_t GetLength() const override;
  void SetLength(std::uint64_t length);
  void Close() override;
  // Closes without reporting errors.
  void Abort();
  std::string GetFilePath() const override { return path_; }

 private:
  [[noreturn]] void fail(int err) const;
  int fd_ = -1;
  std::string path_;
};

class MemoryFile : public File {
 public:
  // A growing file of its own bytes; capacity grows by at least growBy bytes at a time. With a
  // size hint, room for that many bytes is made at once, its pages already in memory: writing up
  // to it neither moves the bytes nor takes a page fault.
  explicit MemoryFile(std::size_t growBy = 1024, std::size_t sizeHint = 0);
  // Reads the caller's bytes in place (not copied; they must outlive the file); writing is refused.
  MemoryFile(const void* data, std::size_t size);
  // Writes into the caller's buffer of `capacity` bytes; more raises ArchiveException bufferFull.
  MemoryFile(void* buffer, std::size_t capacity, std::size_t size);
  ~MemoryFile() override;
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  std::size_t Read(void* data, std::size_t n) override;
  void Write(const void* data, std::size_t n) override;
  std::uint64_t Seek(std::int64_t offset, SeekFrom from) override;
  std::uint64_t GetPosition() const override { return pos_; }
  std::uint64_t GetLength() const override { return size_; }
  void SetLength(std::size_t length);

  const std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  // A copy of the bytes; the growing form is left empty.
  std::vector<std::uint8_t> Detach();

 private:
  void reserve(std::size_t needed);
  std::uint8_t* data_ = nullptr;  // owned (malloc) in the growing form
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t pos_ = 0;
  std::size_t growBy_ = 0;
  enum class Kind { growing, view, fixed } kind_;
};

}  // namespace nbx::archive
