#pragma once
// Stands in for the archive and file exceptions of the original framework: thrown by value, caught
// by reference. An archive error carries one of the archive causes (numbers as the stored-format
// readers report them); a file-system error is a separate exception with the file-error causes.
#include <stdexcept>
#include <string>

namespace nbx::archive {

class ArchiveException : public std::runtime_error {
 public:
  enum Cause : int {
    none = 0,
    genericException = 1,
    readOnly = 2,   // writing to an archive that loads
    endOfFile = 3,  // the input ended inside a value
    writeOnly = 4,  // reading from an archive that stores
    badIndex = 5,   // an object index where a class is required, or an index not read yet
    badClass = 6,   // unknown, too long, cut short, not creatable or not of the expected class
    badSchema = 7,  // a record of a non-versionable class with another schema
    bufferFull = 8, // a fixed memory buffer has no room left
  };
  explicit ArchiveException(Cause cause, std::string fileName = {});
  Cause cause() const { return cause_; }
  const std::string& fileName() const { return fileName_; }
  static const char* causeName(int cause);

 private:
  Cause cause_;
  std::string fileName_;
};

class FileException : public std::runtime_error {
 public:
  enum Cause : int {
    none = 0,
    genericException = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14,
  };
  FileException(Cause cause, int osError, std::string fileName);
  Cause cause() const { return cause_; }
  int osError() const { return osError_; }  // errno, 0 when none
  const std::string& fileName() const { return fileName_; }
  // The cause of an errno value, as the framework's file layer reports it.
  static Cause fromErrno(int err);
  static const char* causeName(int cause);

 private:
  Cause cause_;
  int osError_;
  std::string fileName_;
};

}  // namespace nbx::archive
