// The disk file under an archive: round trip, open failures, share modes, write failures.
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "archive_test_util.h"
#include "platform/testing/fixture.h"

using namespace archive_test;
using nbx::archive::Archive;
using nbx::archive::DiskFile;
using nbx::archive::FileException;

namespace {

// Reads through a plain stream, so the checks do not depend on DiskFile. A file that cannot be
// opened also gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file that opens is let go when f leaves scope, so one probe holds no lock against the next.
int openCause(const std::string& path, unsigned flags) {
  DiskFile f;
  FileException e(FileException::none, 0, {});
  return f.Open(path, flags, &e) ? FileException::none : e.cause();
}

}  // namespace

TEST(ArchiveFile, StoresAndLoadsThroughADiskFile) {
  nbx::test::TempHome home;
  std::string path = home.path("data.nbx");
  {
    DiskFile f(path, DiskFile::modeCreate | DiskFile::modeReadWrite | DiskFile::shareExclusive);
    Archive ar(f, Archive::store | Archive::bNoFlushOnDelete);
    ar << std::uint32_t{58} << "Caf\xC3\xA9";
    // The archive is closed before the file because its buffered bytes still have to be written
    // through the open descriptor.
    ar.Close();
    f.Close();
  }
  // The size 9 is given because the bytes contain zeros: four for the number, one for the length,
  // four for the text. The literal is split so that the C, a and f are not read as hex digits of
  // the escape before them.
  EXPECT_EQ(slurp(path), std::string("\x3A\x00\x00\x00\x04" "Caf\xE9", 9));
  DiskFile f(path, DiskFile::modeRead | DiskFile::shareDenyWrite);
  Archive ar(f, Archive::load);
  std::uint32_t v;
  std::string s;
  ar >> v >> s;
  EXPECT_EQ(v, 58u);
  EXPECT_EQ(s, "Caf\xC3\xA9");
  try {
    ar >> v;
    FAIL() << "read past the end";
  } catch (const nbx::archive::ArchiveException& e) {
    EXPECT_EQ(e.cause(), nbx::archive::ArchiveException::endOfFile);
    EXPECT_EQ(e.fileName(), path);
  }
}

TEST(ArchiveFile, ClosingALoadingArchiveGivesBackWhatItDidNotRead) {
  nbx::test::TempHome home;
  std::string path = home.path("ten");
  // The temporary stream closes at the end of the statement, so the ten bytes are in the file
  // before it is opened again.
  std::ofstream(path, std::ios::binary) << "0123456789";
  DiskFile f(path, DiskFile::modeRead);
  Archive ar(f, Archive::load);
  std::uint16_t w;
  ar >> w;
  ar.Close();
  // The archive may have read all ten bytes ahead; closing it puts the file back just after the
  // two it handed out.
  EXPECT_EQ(f.GetPosition(), 2u);
}

TEST(ArchiveFile, OpenFailuresCarryTheFileErrorCause) {
  nbx::test::TempHome home;
  ::mkdir(home.path("folder").c_str(), 0755);
  // A missing name in an existing folder, a missing folder on the way, and a folder opened as a
  // file each have their own cause.
  struct Case {
    std::string path;
    unsigned flags;
    int cause;
  } cases[] = {
      {home.path("missing.nbx"), DiskFile::modeRead, FileException::fileNotFound},
      {home.path("no/such/folder.nbx"), DiskFile::modeCreate | DiskFile::modeWrite, FileException::badPath},
      {home.path("folder"), DiskFile::modeRead, FileException::accessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(openCause(c.path, c.flags), c.cause);
  }
  // Root is not bound by permission bits and could open the locked file.
  if (::geteuid() != 0) {
    std::string locked = home.path("locked");
    std::ofstream(locked) << "x";
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(openCause(locked, DiskFile::modeRead), FileException::accessDenied);
  }
  try {
    DiskFile f(home.path("missing.nbx"), DiskFile::modeRead);
    FAIL() << "opened a missing file";
  } catch (const FileException& e) {
    EXPECT_EQ(e.cause(), FileException::fileNotFound);
    EXPECT_EQ(e.fileName(), home.path("missing.nbx"));
  }
}

TEST(ArchiveFile, ShareModesRefuseEachOtherWithoutTouchingTheFile) {
  nbx::test::TempHome home;
  std::string path = home.path("shared");
  std::ofstream(path, std::ios::binary) << "keep";
  // modeCreate without modeNoTruncate empties an existing file, so the lock has to be won before
  // anything is cut.
  const unsigned writeExclusive = DiskFile::modeCreate | DiskFile::modeReadWrite | DiskFile::shareExclusive;
  const unsigned readDenyWrite = DiskFile::modeRead | DiskFile::shareDenyWrite;
  {
    DiskFile reader1(path, readDenyWrite);
    EXPECT_EQ(openCause(path, readDenyWrite), FileException::none);  // readers share
    EXPECT_EQ(openCause(path, writeExclusive), FileException::sharingViolation);
  }
  {
    DiskFile writer(path, DiskFile::modeReadWrite | DiskFile::shareExclusive);
    EXPECT_EQ(openCause(path, readDenyWrite), FileException::sharingViolation);
    EXPECT_EQ(openCause(path, writeExclusive), FileException::sharingViolation);
  }
  EXPECT_EQ(slurp(path), "keep");  // the refused create did not truncate it
  // Both holders are gone by now, so the same flags succeed and the file is emptied.
  EXPECT_EQ(openCause(path, writeExclusive), FileException::none);
  EXPECT_EQ(slurp(path), "");
}

TEST(ArchiveFile, AFullDiskIsAFileErrorOnFlush) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  // This device opens normally and fails each write with the error of a full disk.
  DiskFile f("/dev/full", DiskFile::modeWrite);
  Archive ar(f, Archive::store);
  // The four bytes stay in the archive's buffer, so the error only appears when Close writes them
  // out.
  ar << std::uint32_t{1};
  try {
    ar.Close();
    FAIL() << "wrote to a full disk";
  } catch (const FileException& e) {
    EXPECT_EQ(e.cause(), FileException::diskFull);
  }
}
