// The store files written byte for byte and read back by the loading rules, the share lock between
// a load and a save, and the stored copies.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/paths.h"
#include "platform/base/paths.h"
#include "certificates/resource.h"
#include "certificates/devicetables.h"
#include "certificates/stores.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"

using namespace nbx::certificates;

namespace {

// Binary mode keeps the CRLF pairs as they are on disk. A file that cannot be opened reads as an
// empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// The temporary stream closes at the end of the statement, so the bytes are written out before a
// loader opens the file.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A presenter in ui collects the messages of the store code, so tests can check both which ones
// were raised and that none were. It is declared before scope, which refers to it, and is
// therefore destroyed after it.
class Stores : public ::testing::Test {
 protected:
  // The folders are made up front because some tests put files straight into them without going
  // through a save.
  void SetUp() override {
    for (const std::string& d : {GetUserObjectsDirectory(), GetUserCaCertificatesDirectory(),
                                 GetUserOcspCertificatesDirectory(), GetUserCrlDirectory()})
      ASSERT_TRUE(nbx::paths::makeDirs(d));
  }
  // The ids keep the order in which the messages came, so a comparison checks order and count too.
  std::vector<unsigned> shown() const {
    std::vector<unsigned> ids;
    for (const auto& m : ui.messages()) ids.push_back(m.stringId);
    return ids;
  }
  // The constructor's order is not the file's: here the path comes first and the issuer before the
  // dates, while a stored record has name, comments, path, dates, then issuer.
  static std::unique_ptr<CACertificate> Cert(const std::string& name, const std::string& comments = "c") {
    return std::make_unique<CACertificate>("/p/" + name, name, comments, "/C=FR/CN=I", "0A0B", "/CN=S", "01/02/2020",
                                           "03/04/2030", std::string(40, 'a'), std::string(64, 'b'));
  }

  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter ui;
  nbx::ui::PresenterScope scope{ui};
};

TEST_F(Stores, LayoutByteForByteAndBackInOrder) {
  CACertificateList list;
  ASSERT_EQ(SaveCaCertificateStore(list, 0), 1);
  const std::string path = StoreFilePath(StoreKind::CaCertificates);
  // An empty list still writes the version line, and loading that is a success with no records.
  EXPECT_EQ(ReadFile(path), "VERSION=1\r\n");
  EXPECT_EQ(LoadCaCertificateStore(list, 0), 1);
  EXPECT_TRUE(list.empty());

  list.push_back(Cert("A", ""));
  list.push_back(Cert("B"));
  list.push_back(Cert("C"));
  ASSERT_EQ(SaveCaCertificateStore(list, 0), 1);
  // A record is a blank line, a separator and ten lines of fields. The empty comment keeps its own
  // line, since fields are told apart by position alone.
  const std::string a = "\r\n-------------------\r\nA\r\n\r\n/p/A\r\n01/02/2020\r\n03/04/2030\r\n/C=FR/CN=I\r\n0A0B\r\n"
                        "/CN=S\r\n" + std::string(40, 'a') + "\r\n" + std::string(64, 'b') + "\r\n";
  // The version line is 9 characters and a CRLF, 11 in all, so the comparison ends right after the
  // first record.
  EXPECT_EQ(ReadFile(path).substr(0, 11 + a.size()), "VERSION=1\r\n" + a);

  CACertificateList back;
  ASSERT_EQ(LoadCaCertificateStore(back, 0), 1);
  ASSERT_EQ(back.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(*back[i], *list[i]);
  EXPECT_EQ(back[0]->GetComments(), "");
  EXPECT_EQ(LoadCaCertificateStore(back, 0), 1) << "a second load appends again";
  EXPECT_EQ(back.size(), 6u);

  CRLList crls;
  // The CRL constructor takes the path before the name and comments; on disk the path is the third
  // field.
  crls.push_back(std::make_unique<CRL>("/p/R", "R", "x", "/CN=I", "1234", "01/01/2026", "02/01/2026", "s1", "s2"));
  ASSERT_EQ(SaveCrlStore(crls), 1);
  EXPECT_EQ(ReadFile(StoreFilePath(StoreKind::Crls)),
            "VERSION=1\r\n\r\n-------------------\r\nR\r\nx\r\n/p/R\r\n/CN=I\r\n1234\r\n01/01/2026\r\n02/01/2026\r\n"
            "s1\r\ns2\r\n");
  CRLList crlsBack;
  ASSERT_EQ(LoadCrlStore(crlsBack), 1);
  ASSERT_EQ(crlsBack.size(), 1u);
  EXPECT_EQ(*crlsBack[0], *crls[0]);
  EXPECT_TRUE(ui.messages().empty());
}

// The version line needs its tag with '=', but the number after it is not checked. An incomplete
// last record is dropped while the load still returns 1 with the records before it.
TEST_F(Stores, ReadingRules) {
  const std::string path = StoreFilePath(StoreKind::CaCertificates);
  // The separator line can hold any text, as the cases with "anything" and "sep" show. The field
  // values differ from one another so that a shifted line would be noticed.
  const std::string record = "\r\nanything\r\nN\r\nC\r\nF\r\nSTART\r\nEND\r\nISSUER\r\nSER\r\nSUBJ\r\nS1\r\nS2\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int result;
    std::size_t records;
  } cases[] = {
      {"missing", "", 0, 0},
      {"empty file", "", 1, 0},
      {"version 2 after the tag", "VERSION=2\r\n" + record, 1, 1},
      {"LF line ends", "VERSION=1\n\nsep\nN\nC\nF\nSTART\nEND\nISSUER\nSER\nSUBJ\nS1\nS2\n", 1, 1},
      {"no version line", "VERSION 1\r\n" + record, 0, 0},
      {"last record cut short", "VERSION=1\r\n" + record + "\r\n---\r\nX\r\nY\r\n", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(path.c_str());
    // The label also steers the case: "missing" leaves the file unlinked, where the other empty
    // text creates a file of zero bytes.
    if (std::string(c.what) != "missing") WriteFile(path, c.bytes);
    CACertificateList list;
    EXPECT_EQ(LoadCaCertificateStore(list, 0), c.result);
    ASSERT_EQ(list.size(), c.records);
    if (c.records) {
      EXPECT_EQ(list[0]->GetStartDate(), "START") << "the fourth line is the start date";
      EXPECT_EQ(list[0]->GetIssuer(), "ISSUER") << "the sixth line is the issuer";
      EXPECT_EQ(list[0]->GetFileName(), "F");
      EXPECT_EQ(list[0]->GetSha256(), "S2");
    }
  }
  // Even the missing file and the bad version line, which return 0, raise no message.
  EXPECT_TRUE(ui.messages().empty());

  // The OCSP flag reads its own file only.
  WriteFile(path, "VERSION=1\r\n" + record);
  CACertificateList ocsp;
  // No OCSP store was written in this test, so the flag must lead to a missing file although the
  // CA store is filled.
  EXPECT_EQ(LoadCaCertificateStore(ocsp, 1), 0);
  EXPECT_TRUE(ocsp.empty());
}

// Text is UTF-8 in memory and one byte per character on disk: the two bytes c3 a9 become e9 and
// come back as two. A line break in a field would push the later fields down a line, so it is
// written as a blank, and loading does not restore it.
TEST_F(Stores, AnsiOnDiskAndLineBreaksAsBlanks) {
  CACertificateList list;
  list.push_back(Cert("A", "caf\xc3\xa9\r\nsecond\nthird"));
  ASSERT_EQ(SaveCaCertificateStore(list, 1), 1);
  const std::string bytes = ReadFile(StoreFilePath(StoreKind::OcspCertificates));
  // The CRLF after the accented letter gives one blank, not two.
  EXPECT_NE(bytes.find("A\r\ncaf\xe9 second third\r\n"), std::string::npos);
  CACertificateList back;
  ASSERT_EQ(LoadCaCertificateStore(back, 1), 1);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]->GetComments(), "caf\xc3\xa9 second third");
  EXPECT_EQ(back[0]->GetSubject(), "/CN=S");
}

// The lock is taken by hand on the store's path, as a saver would with true and as a loader would
// with false, so that both meetings can be tested in one process.
TEST_F(Stores, ALoadMeetingASaveAndASaveMeetingALoad) {
  CACertificateList list;
  list.push_back(Cert("A"));
  ASSERT_EQ(SaveCaCertificateStore(list, 0), 1);
  const std::string path = StoreFilePath(StoreKind::CaCertificates);
  {
    StoreShareLock saving(path, true);
    ASSERT_TRUE(saving.held());
    CACertificateList other;
    // The refused load returns 0 and adds nothing to the list.
    EXPECT_EQ(LoadCaCertificateStore(other, 0), 0);
    EXPECT_TRUE(other.empty());
  }
  {
    StoreShareLock loading(path, false);
    ASSERT_TRUE(loading.held());
    list.push_back(Cert("B"));
    // The list already holds two records here; the store must still have one at the end.
    EXPECT_EQ(SaveCaCertificateStore(list, 0), 0);
  }
  // The first id comes from the load and the second from the save, which tells the user which of
  // the two failed.
  EXPECT_EQ(shown(), (std::vector<unsigned>{IDS_OPEN_FAILED, IDS_WRITE_OPEN_FAILED}));
  EXPECT_NE(ui.messages()[0].text.find(path), std::string::npos);
  CACertificateList back;
  ASSERT_EQ(LoadCaCertificateStore(back, 0), 1);
  EXPECT_EQ(back.size(), 1u) << "the refused save left the store as it was";
}

// A child process plays a writer that dies halfway, with the lock held and part of a temporary
// file written. SIGKILL lets no destructor run, so the lock has to vanish with the process.
TEST_F(Stores, ASaveKilledLeavesTheFormerStoreAndNoLock) {
  CACertificateList list;
  list.push_back(Cert("A"));
  ASSERT_EQ(SaveCaCertificateStore(list, 0), 1);
  const std::string path = StoreFilePath(StoreKind::CaCertificates);
  const std::string before = ReadFile(path);
  const pid_t child = ::fork();
  if (child == 0) {
    // Taken before the temporary file is created, so once the parent sees that file the lock is
    // known to be held.
    StoreShareLock held(path, true);
    std::ofstream(path + ".tmp." + std::to_string(::getpid()), std::ios::binary) << "VERSION=1\r\n\r\n---";
    ::pause();
    ::_exit(0);
  }
  // The child put its own pid in the name, which is the value fork returned to the parent.
  const std::string leftover = path + ".tmp." + std::to_string(child);
  ASSERT_TRUE(nbx::test::waitFor([&] { return ::access(leftover.c_str(), F_OK) == 0; }));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child wrote beside the store and not into it, so the bytes are the former ones.
  EXPECT_EQ(ReadFile(path), before);
  list.push_back(Cert("B"));
  EXPECT_EQ(SaveCaCertificateStore(list, 0), 1) << "the dead writer's lock is gone";
  EXPECT_NE(::access(leftover.c_str(), F_OK), 0) << "its half-written file is removed";
  CACertificateList back;
  ASSERT_EQ(LoadCaCertificateStore(back, 0), 1);
  EXPECT_EQ(back.size(), 2u);
}

// With the variable empty there is no folder to build a path from: the load and the save each
// return 0 and raise one message.
TEST_F(Stores, NoPerUserFolder) {
  ::setenv("NBX_APPDATA", "", 1);
  CACertificateList list;
  EXPECT_EQ(LoadCaCertificateStore(list, 0), 0);
  EXPECT_EQ(SaveCaCertificateStore(list, 0), 0);
  EXPECT_EQ(shown(), (std::vector<unsigned>{IDS_NO_APPDATA, IDS_NO_APPDATA}));
}

// An imported file is copied under the record's name, and the record's path then points to the
// copy. An import may replace a copy of the same name, while a rename may not.
TEST_F(Stores, StoredCopies) {
  const std::string source = home.path("chosen.pem");
  WriteFile(source, "first");
  CACertificate record(source, "Root CA", "", "", "", "", "", "", "", "");
  ASSERT_TRUE(CopyIntoStore(StoreKind::CaCertificates, record));
  const std::string copy = GetUserCaCertificatesDirectory() + "/Root CA";
  EXPECT_EQ(record.GetFileName(), copy);
  EXPECT_EQ(ReadFile(copy), "first");
  EXPECT_EQ(ReadFile(source), "first") << "the chosen file stays";

  // A new record is needed because the first one now names the copy and no longer the chosen file.
  WriteFile(source, "second");
  CACertificate again(source, "Root CA", "", "", "", "", "", "", "", "");
  ASSERT_TRUE(CopyIntoStore(StoreKind::CaCertificates, again));
  EXPECT_EQ(ReadFile(copy), "second") << "an import replaces the copy";

  WriteFile(GetUserCaCertificatesDirectory() + "/Other", "other");
  EXPECT_FALSE(RenameStoredFile(StoreKind::CaCertificates, "Root CA", "Other")) << "never over another copy";
  EXPECT_TRUE(RenameStoredFile(StoreKind::CaCertificates, "Root CA", "New"));
  EXPECT_EQ(ReadFile(GetUserCaCertificatesDirectory() + "/New"), "second");
  // A new name that climbs out of the folder is refused.
  EXPECT_FALSE(RenameStoredFile(StoreKind::CaCertificates, "New", "../New"));

  // Deleting takes a full path, where renaming takes bare names within the store.
  EXPECT_TRUE(DeleteStoredFile(StoreKind::CaCertificates, GetUserCaCertificatesDirectory() + "/New"));
  // The two refused renames returned false without raising a message.
  EXPECT_TRUE(ui.messages().empty());
  // A path from an edited store file naming a file elsewhere is refused and the file stays.
  for (const std::string& outside : {source, GetUserCaCertificatesDirectory() + "/../chosen.pem",
                                     GetUserCrlDirectory() + "/Other"}) {
    SCOPED_TRACE(outside);
    // Clearing keeps the message of the previous round out of the exact comparison below.
    ui.clear();
    EXPECT_FALSE(DeleteStoredFile(StoreKind::CaCertificates, outside));
    ASSERT_EQ(shown(), (std::vector<unsigned>{IDS_PATH_OUTSIDE_STORE}));
    EXPECT_NE(ui.messages()[0].text.find(outside), std::string::npos);
  }
  EXPECT_EQ(ReadFile(source), "second");
  CACertificate missing(home.path("absent.pem"), "X", "", "", "", "", "", "", "", "");
  EXPECT_FALSE(CopyIntoStore(StoreKind::CaCertificates, missing));
  // A failed copy leaves the record's path as it was.
  EXPECT_EQ(missing.GetFileName(), home.path("absent.pem"));
}

}  // namespace

// ---- the device tables' answers ----------------------------------------------------------------------

namespace {
// The size is passed along because these values contain zero bytes, which would end a plain C
// string.
CBuffer Bytes(const std::string& s) { return CBuffer(s.data(), s.size()); }
// Sixteen zero bytes, then day, month and year as 32-bit integers with the high byte first, 28
// bytes in all. The month counts from 0 and the year from 1900, so 31, 11, 130 is 31/12/2030.
std::string DateRecord(int day, int month, int year) {
  std::string r(16, '\0');
  for (int v : {day, month, year})
    for (int shift = 24; shift >= 0; shift -= 8) r += static_cast<char>((v >> shift) & 0xFF);
  return r;
}

TEST_F(Stores, DeviceTableAnswersDecodeAndMatchTheStoreByIssuerAndSerial) {
  using namespace nbx::certificates;
  std::uint32_t count = 0;
  // The count is four bytes, high byte first: 1 * 256 + 44 = 300. Two bytes are too few and fail
  // below.
  EXPECT_TRUE(DecodeEntryCount(Bytes(std::string("\0\0\1\x2C", 4)), count));
  EXPECT_EQ(300u, count);
  EXPECT_FALSE(DecodeEntryCount(Bytes(std::string("\0\1", 2)), count));
  // Text ends at the first zero byte, or at the end of the buffer when there is none.
  EXPECT_EQ("abc", DecodeTableText(Bytes(std::string("abc\0def", 7))));
  EXPECT_EQ("abc", DecodeTableText(Bytes("abc")));

  const std::string date = DateRecord(31, 11, 130);
  // One row takes eight values in this fixed order, ending with the entry's id.
  auto row = [&](const std::string& issuer, const std::string& serial, const std::string& end) {
    return std::vector<CBuffer>{Bytes(issuer), Bytes("CN=S"), Bytes("AK"), Bytes("SK"), Bytes(serial),
                                Bytes(date), Bytes(end), Bytes("id-1")};
  };
  std::vector<CBuffer> values = row("CN=I,C=FR", "0A0B", date);
  const std::vector<CBuffer> blanks = row("CN=I, C=FR", "0A0B", date);
  // The rows follow one another in a single flat list, so two rows make 16 values.
  values.insert(values.end(), blanks.begin(), blanks.end());
  std::vector<DeviceTableRow> rows;
  ASSERT_TRUE(DecodeTableRows(DeviceTable::CaCertificates, values, 2, rows));
  // The index is text and counts from 1, so the second row has "2".
  EXPECT_EQ("2", rows[1].index);
  EXPECT_EQ("31/12/2030", rows[0].endDate);
  EXPECT_EQ("id-1", rows[0].entryId);
  const CBuffer remove = DeleteEntryValue(rows[0]);
  // The length of 5 includes the zero byte after "id-1", which the value for a deletion must
  // carry.
  EXPECT_EQ(std::string("id-1", 5), std::string(reinterpret_cast<const char*>(remove.Data()), remove.Size()));
  // A blank after a comma belongs to the next part: that issuer matches nothing.
  CACertificateList store;
  // This record has the issuer "/C=FR/CN=I" where the device says "CN=I,C=FR": the parts come in
  // reverse order with other separators, so the match must convert one form before comparing.
  store.push_back(Cert("known"));
  ASSERT_EQ(1, SaveCaCertificateStore(store, 0));
  MatchStoreEntries(DeviceTable::CaCertificates, rows);
  EXPECT_EQ("known", rows[0].name);
  EXPECT_EQ("c", rows[0].comments);
  EXPECT_EQ("", rows[1].name);
  // A short date, or fewer values than rows need, fail.
  EXPECT_FALSE(DecodeTableRows(DeviceTable::CaCertificates, row("CN=I", "01", date.substr(0, 20)), 1, rows));
  // Three rows need 24 values and 16 are given.
  EXPECT_FALSE(DecodeTableRows(DeviceTable::CaCertificates, values, 3, rows));
  EXPECT_FALSE(DecodeTableRows(DeviceTable::Crls, {Bytes("CN=I")}, 1, rows));
}

}  // namespace
