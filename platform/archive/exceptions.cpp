/*
 * Builds the exceptions of the archive and file layers, turning a cause, a file name and, for
 * files, a system error number into the message that what() returns. The message is composed once,
 * in the constructor, while the parts are kept as separate members. File errors can get their
 * cause from errno through fromErrno(), which folds many system codes into a few causes.
 */
#include "platform/archive/exceptions.h"

#include <cerrno>

namespace nbx::archive {
namespace {

// The file name is left out when empty. A bad index in a.dat reads "archive error: bad index
// (a.dat)".
std::string archiveWhat(ArchiveException::Cause cause, const std::string& fileName) {
  std::string s = "archive error: ";
  s += ArchiveException::causeName(cause);
  if (!fileName.empty()) s += " (" + fileName + ")";
  return s;
}

// An osError of 0 means that there is no system code to show. With ENOENT on Linux the text is
// "File Not Found: a.dat (errno 2)".
std::string fileWhat(FileException::Cause cause, int osError, const std::string& fileName) {
  std::string s = FileException::causeName(cause);
  if (!fileName.empty()) s += ": " + fileName;
  if (osError != 0) s += " (errno " + std::to_string(osError) + ")";
  return s;
}

}  // namespace

// The base class is initialised first, so the message is built from fileName before the name is
// moved into the member. FileException relies on the same order.
ArchiveException::ArchiveException(Cause cause, std::string fileName)
    : std::runtime_error(archiveWhat(cause, fileName)), cause_(cause), fileName_(std::move(fileName)) {}

// Takes an int, so a number outside the enumeration still gets a text.
const char* ArchiveException::causeName(int cause) {
  switch (cause) {
    case none: return "none";
    case genericException: return "generic";
    case readOnly: return "read-only";
    case endOfFile: return "end of file";
    case writeOnly: return "write-only";
    case badIndex: return "bad index";
    case badClass: return "bad class";
    case badSchema: return "bad schema";
    case bufferFull: return "buffer full";
    default: return "unknown";
  }
}

FileException::FileException(Cause cause, int osError, std::string fileName)
    : std::runtime_error(fileWhat(cause, osError, fileName)),
      cause_(cause),
      osError_(osError),
      fileName_(std::move(fileName)) {}

// Codes without a case become genericException. Every label must have a distinct value on the
// target platform, or the switch does not compile; EAGAIN, for example, equals EWOULDBLOCK on
// Linux and could not be added beside it.
FileException::Cause FileException::fromErrno(int err) {
  switch (err) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return accessDenied;
    case EBADF: return invalidFile;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return diskFull;
    case EIO: return hardIO;
    case ESPIPE:
    case EINVAL:
    case EOVERFLOW: return badSeek;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK: return sharingViolation;
    case ENOLCK:
    case EDEADLK: return lockViolation;
    default: return genericException;
  }
}

const char* FileException::causeName(int cause) {
  switch (cause) {
    case none: return "No Error";
    case genericException: return "Generic Error";
    case fileNotFound: return "File Not Found";
    case badPath: return "Bad Path";
    case tooManyOpenFiles: return "Too Many Open Files";
    case accessDenied: return "Access Denied";
    case invalidFile: return "Invalid File";
    case removeCurrentDir: return "Remove Current Directory";
    case directoryFull: return "DirectoryFull";
    case badSeek: return "Bad Seek";
    case hardIO: return "Hard Io";
    case sharingViolation: return "Sharing Violation";
    case lockViolation: return "Lock Violation";
    case diskFull: return "Disk Full";
    case endOfFile: return "End Of File";
    default: return "Unknown Error";
  }
}

}  // namespace nbx::archive
