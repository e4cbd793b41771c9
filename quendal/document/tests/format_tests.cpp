// The topology and groups files read from hand-written bytes at each version boundary, cut short
// at every byte, and written back byte for byte.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "console_world.h"
#include "document/document.h"
#include "document/resource.h"
#include "document/modelhost.h"
#include "document_test_util.h"
#include "model/osmaldevice.h"
#include "model/xelobject.h"
#include "document/selectivedisplay.h"

namespace {

using doctest::TopologyBytes;
using doctest::TopologyShape;

// A made-up non-null address, put into the retry lists so that their size tells whether a read
// touched them; the tests count such entries and do not follow them.
CZephDevice* const kSentinel = reinterpret_cast<CZephDevice*>(0x1000);
// The codes whose retry lists the file holds. Code 10 is left out on purpose of the checks: its
// list must come through a read unchanged.
const int kSavedRetryCodes[] = {1, 2, 3, 4, 5, 6, 9, 12};

// The console world without the application, the card or the journal: the document alone.
class FormatTest : public ::testing::Test,
                   protected nbx::test::ConsoleWorld<DocumentModelHostOf<TestModelHost>, nbx::test::NoApp,
                                                     nbx::test::WorldParts{.homeOnTmpfs = false, .card = false,
                                                                           .journal = false}> {
 protected:
  void SetUp() override {
    // A fatal failure inside OpenWorld returns only from OpenWorld, so this wrapper is what stops
    // SetUp before home_ is used.
    ASSERT_NO_FATAL_FAILURE(OpenWorld());
    path_ = home_.path("t.nbx");
    Prefill();
  }
  void TearDown() override {
    // The retry lists, the QoS rules and the groups file name are emptied by hand here, since what
    // one test leaves in them would be met by the next one in the same process.
    CloseWorld();
    for (int code = 1; code <= 17; ++code) GetRetryList(code).clear();
    doctest::SetQosRules(0);
    doc_.GroupsFileName().clear();
  }
  // Values a read must replace or keep, by its version.
  void Prefill() {
    // Each value differs from the one TopologyBytes stores, so that "replaced", "kept" and "added
    // to" can be told apart. With two rules here and one in the file, 1 means replaced, 0 emptied
    // and 3 appended.
    doctest::SetQosRules(2);
    GetReservedDeviceList() = {99};
    for (int code = 1; code <= 17; ++code) GetRetryList(code) = {kSentinel};
    DocumentValues& v = GetDocumentValues();
    v.changeKeysAtDate = 42;
    v.updateAtDate = 43;
    for (int f = 0; f < 4; ++f) GetFamilySoftwareState(f) = {"old", 9, "olddir", "oldsw"};
    // The reset has to leave at least one family behind, because the next line renames the first
    // one.
    ResetSelectiveDisplayFamilies();
    GetSelectiveDisplayFamilies().front()->SetName("pre");
    SetSNATByDSCPFileDigest("old");
  }
  bool Read(const std::vector<std::uint8_t>& bytes, DocumentFileError* error = nullptr) {
    doctest::writeFile(path_, bytes);
    // A fresh error for each read, so a message seen by a test cannot stem from an earlier read.
    // It is handed out only when the caller asks for it.
    DocumentFileError e;
    bool ok = doc_.ReadDocument(path_, &e);
    if (error) *error = e;
    return ok;
  }

  std::string path_;
};

// Each expectation pairs the version a field came in with two values, the stored one and the
// prefilled one. Version 28, for example, gives the stored key date 1700000000 (from 4) but keeps
// update date 43 (from 39), the family name "pre" (from 38) and a session count of 1 (from 40).
TEST_F(FormatTest, EachVersionReadsItsFieldsAndKeepsWhatItLacks) {
  for (int v : {1, 2, 11, 12, 13, 27, 28, 40, 53, 54, 57, 58}) {
    SCOPED_TRACE(v);
    // Refilled in each round, because the read of the round before has overwritten the values that
    // count as kept.
    Prefill();
    std::vector<std::uint8_t> bytes = TopologyBytes({.version = v}).bytes;
    bytes.insert(bytes.end(), {0xEE, 0xEE, 0xEE});  // never read
    ASSERT_TRUE(Read(bytes));
    EXPECT_EQ(static_cast<std::uint32_t>(v), GetArchiveFileVersion());
    ASSERT_NE(nullptr, DocumentRoot(RootSlotDomain));
    EXPECT_EQ(kTypeForward, DocumentRoot(RootSlotDomain)->GetObjectTypeCode());
    EXPECT_EQ(kTypeTunnel, DocumentRoot(RootSlotTopology)->GetObjectTypeCode());
    EXPECT_EQ(nullptr, DocumentRoot(RootSlotRealDomain));
    // The QoS list is emptied whatever the version.
    ASSERT_EQ(v >= 13 ? 1u : 0u, doctest::QosRuleCount());
    if (v >= 13) {
      EXPECT_EQ(10, doctest::QosRuleDscp(0));
    }
    EXPECT_EQ(0xAABBCCDDu, GetDocumentValues().reservedWord);
    EXPECT_EQ(1234567, GetDocumentValues().reservedTime);
    // From version 2 the stored list takes the place of the old one: {11, 22}, not {99, 11, 22}.
    const std::vector<std::uint32_t> reserved = v >= 2 ? std::vector<std::uint32_t>{11, 22} : std::vector<std::uint32_t>{99};
    EXPECT_EQ(reserved, GetReservedDeviceList());
    // From version 2 on the saved lists are emptied before their gates; null entries add nothing.
    for (int code : kSavedRetryCodes) EXPECT_EQ(v >= 2 ? 0u : 1u, GetRetryList(code).size()) << code;
    // No version touches list 10, so its sentinel is still there.
    EXPECT_EQ(1u, GetRetryList(10).size());
    EXPECT_EQ(v >= 4 ? 1700000000 : 42, GetDocumentValues().changeKeysAtDate);
    EXPECT_EQ(v >= 39 ? 1800000000 : 43, GetDocumentValues().updateAtDate);
    EXPECT_EQ(v >= 6 ? "tokZ" : "old", GetFamilySoftwareState(FamilyZeph).installToken);
    EXPECT_EQ(v >= 41 ? "swZ3" : "oldsw", GetFamilySoftwareState(FamilyZeph3).softwareFolder);
    EXPECT_EQ(v >= 45 ? "dirH" : "olddir", GetFamilySoftwareState(FamilyHalvex).updateDirectory);
    EXPECT_EQ(v >= 15 ? 5u : 9u, GetFamilySoftwareState(FamilyMorl).installTokenNumber);
    // One family either way: from version 38 the stored family replaces the prefilled one instead
    // of joining it.
    ASSERT_EQ(1u, GetSelectiveDisplayFamilies().size());
    EXPECT_EQ(v >= 38 ? "fam" : "pre", GetSelectiveDisplayFamilies().front()->GetName());
    EXPECT_EQ(v >= 58 ? "snat" : "old", GetSNATByDSCPFileDigest());
    // Prefill does not set the session values. Below version 40 they are expected at count 1 and
    // index 0, from 40 at the stored 3 and 2.
    EXPECT_EQ(v >= 40 ? 3u : 1u, doc_.GetSessionCount());
    EXPECT_EQ(v >= 40 ? 2u : 0u, doc_.GetNextSessionIndex());
    doc_.DeleteContents();
  }
}

TEST_F(FormatTest, ACutAnywhereIsEndOfFileExceptInsideAClassName) {
  for (int v : {1, 2, 11, 12, 13, 27, 28, 40, 53, 54, 57, 58}) {
    const doctest::Built built = TopologyBytes({.version = v});
    for (std::size_t cut = 0; cut < built.bytes.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "v" << v << " cut " << cut);
      bool inName = false;
      // The ranges are half open. For a name in bytes 6 to 21 (b is 6, e is 22) a cut at 6 leaves
      // none of its letters and still counts as inside, while a cut at 22 leaves the whole name,
      // and running out after it is a plain end of file.
      for (auto [b, e] : built.classNames) inName = inName || (cut >= b && cut < e);
      DocumentFileError e;
      ASSERT_FALSE(Read({built.bytes.begin(), built.bytes.begin() + static_cast<std::ptrdiff_t>(cut)}, &e));
      EXPECT_EQ(inName ? IDS_FILE_BAD_OBJECT : IDS_FILE_END_OF_FILE, e.messageId);
      // The failure has to be laid to the topology file, by flag and by name, since a read may
      // also open a groups file.
      EXPECT_FALSE(e.groupsFile);
      EXPECT_EQ(path_, e.fileName);
      // What was half read is gone; nothing is left pointing at it.
      for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(nullptr, DocumentRoot(slot));
      EXPECT_EQ(0, IsGroupsFileInProgress());
    }
  }
}

TEST_F(FormatTest, GroupsFileCutShortIsAGroupsFileError) {
  const std::string groups = home_.path("t.nbxgrp");
  for (int v : {12, 13, 58}) {
    // The smallest whole groups file: one empty list in version 12, and a second empty list from
    // version 13.
    Bytes g;
    g.count(0);
    if (v >= 13) g.count(0);
    // Set once for each version, so the name has to outlast the failed reads below for the longer
    // cuts to reach the groups file again.
    doc_.GroupsFileName() = groups;
    // The bound is inclusive: the last round has the whole file and must succeed. Cut 0 is an
    // empty file that exists, which is an error and not the same as having no groups file.
    for (std::size_t cut = 0; cut <= g.b.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "v" << v << " cut " << cut);
      doctest::writeFile(groups, {g.b.begin(), g.b.begin() + static_cast<std::ptrdiff_t>(cut)});
      DocumentFileError e;
      // The topology is whole here, so a failure can only come from the groups file.
      const bool ok = Read(TopologyBytes({.version = v}).bytes, &e);
      EXPECT_EQ(cut == g.b.size(), ok);
      if (!ok) {
        EXPECT_EQ(IDS_GROUPS_END_OF_FILE, e.messageId);
        EXPECT_TRUE(e.groupsFile);
        EXPECT_EQ(groups, e.fileName);
      }
      EXPECT_EQ(0, IsGroupsFileInProgress());
    }
  }
}

TEST_F(FormatTest, NullEntriesOfTheGroupsFileAddNothing) {
  const std::string groups = home_.path("t.nbxgrp");
  Bytes g;
  // Two null entries in the first list and one in the second. Unlike a null family in the
  // topology, these do not make the file bad.
  g.count(2).null().null().count(1).null();
  doctest::writeFile(groups, g.b);
  doc_.GroupsFileName() = groups;
  // The list of plane 1 is compared with its size before the read, so entries it may already hold
  // do not disturb the check.
  const std::size_t before = GetClientGroupListOfPlane(1)->size();
  ASSERT_TRUE(Read(TopologyBytes({}).bytes));
  EXPECT_EQ(before, GetClientGroupListOfPlane(1)->size());
  EXPECT_TRUE(GetClientGroupListOfPlane(2)->empty());
}

TEST_F(FormatTest, AbsentGroupsFileIsPassedOverSilently) {
  doc_.GroupsFileName() = CQuendalDocument::kNoGroupsFile;
  ASSERT_TRUE(Read(TopologyBytes({}).bytes));
  EXPECT_TRUE(state_.presenter.messages().empty());
}

TEST_F(FormatTest, WrongClassAndLaterVersionsAreRefused) {
  // A shape changes one thing against the default file, so each refusal has a single cause.
  struct Case {
    TopologyShape shape;
    unsigned message;
  };
  // The first name has the same sixteen letters in length as the real one and differs in its last,
  // so only the lookup can fail. Version 59 is one past the 58 that the writer stores.
  const Case cases[] = {
      {{.className = "CQuendalDocumenX"}, IDS_FILE_BAD_OBJECT},  // not registered
      {{.className = "CXelTreeItem"}, IDS_FILE_BAD_OBJECT},      // registered, not the document
      {{.version = 59}, IDS_FILE_BAD_VERSION},                     // a later format is not read as this one
      {{.version = 0x7FFFFFFF}, IDS_FILE_BAD_VERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape.className + " " + std::to_string(c.shape.version));
    DocumentFileError e;
    EXPECT_FALSE(Read(TopologyBytes(c.shape).bytes, &e));
    EXPECT_EQ(c.message, e.messageId);
  }
}

// Roots and items as stored: the item class is 2, the first item 3 (its forward object 5).
Bytes& forwardRoot(Bytes& t) { return t.newClass("CXelTreeItem").newClass("CXelForward"); }
// Both helpers stop right after the item's object, so a case goes on with the parent, a word, the
// child count and the children. Classes and objects share one run of numbers: document class 1,
// item class 2, first item 3, forward class 4, forward object 5, hence 6 for the next item.
Bytes& tunnelItem(Bytes& t) { return t.oldClass(2).newClass("CXelTunnel"); }

TEST_F(FormatTest, ItemsThatDoNotFormTreesAreRefusedAndLeaveNothing) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> trees;
    // An empty function leaves that part of the file as TopologyBytes makes it.
    std::function<void(Bytes&)> families{};
    // Only the first case sets this. It shows that the hand-numbered references can be read at
    // all, so the others fail for the reason they name.
    bool sound = false;
  };
  const Case cases[] = {
      {"a child under the domain root", [](Bytes& t) {
         forwardRoot(t).null().u32(1).count(1);
         t.oldClass(2).null().ref(3).u32(0).count(0);  // the item 6
         tunnelItem(t).null().u32(1).count(0);
       }, nullptr, true},
      {"the topology root names the domain root as parent", [](Bytes& t) {
         forwardRoot(t).null().u32(1).count(0);
         // The link goes one way only: item 3 lists no children, yet this root claims it as
         // parent.
         tunnelItem(t).ref(3).u32(1).count(0);
       }},
      {"a root that is its own parent", [](Bytes& t) {
         // Reference 3 can be resolved here because an item has its number before its own fields
         // are read.
         forwardRoot(t).ref(3).u32(1).count(0);
         tunnelItem(t).null().u32(1).count(0);
       }},
      {"two items each the other's parent", [](Bytes& t) {
         forwardRoot(t);
         // A whole new item stands where the root's parent belongs, and it names the unfinished
         // root 3 as its own parent. The root's word and count follow after it.
         t.oldClass(2).null().ref(3).u32(1).count(0);  // the parent, item 6
         t.u32(1).count(0);
         tunnelItem(t).null().u32(1).count(0);
       }},
      {"a child that names no parent", [](Bytes& t) {
         forwardRoot(t).null().u32(1).count(1);
         t.oldClass(2).null().null().u32(0).count(0);
         tunnelItem(t).null().u32(1).count(0);
       }},
      {"a child listed twice", [](Bytes& t) {
         forwardRoot(t).null().u32(1).count(2);
         t.oldClass(2).null().ref(3).u32(0).count(0);
         // The second child is item 6 again, so clearing the tree would come to it twice.
         t.ref(6);
         tunnelItem(t).null().u32(1).count(0);
       }},
      {"a child of two parents", [](Bytes& t) {
         forwardRoot(t).null().u32(1).count(1);
         t.oldClass(2).null().ref(3).u32(0).count(0);
         // Item 6 names 3 as its parent but is listed by this root too, so both trees would free
         // it.
         tunnelItem(t).null().u32(1).count(1).ref(6);
       }},
      {"an ancestor listed as a child", [](Bytes& t) {
         forwardRoot(t).null().u32(1).count(1);
         // Going down would run 3, 6, 3 and so on without an end.
         t.oldClass(2).null().ref(3).u32(0).count(1).ref(3);
         tunnelItem(t).null().u32(1).count(0);
       }},
      {"the topology root is the domain root", [](Bytes& t) {
         forwardRoot(t).null().u32(1).count(0);
         t.ref(3);
       }},
      {"the topology root is an item of the domain", [](Bytes& t) {
         forwardRoot(t).null().u32(1).count(1);
         t.oldClass(2).null().ref(3).u32(0).count(0);
         t.ref(6);
       }},
      {"a null family", nullptr, [](Bytes& f) { f.count(1).null(); }},
      {"a family with a null member", nullptr,
       [](Bytes& f) { f.count(1).newClass("CSelectiveDisplayFamily").str("fam").str("c").count(1).null(); }},
  };
  for (int v : {12, 13, 58}) {
    for (const Case& c : cases) {
      // Families are stored from version 38 on, so these cases have no place in versions 12 and
      // 13.
      if (c.families && v < 38) continue;
      SCOPED_TRACE(testing::Message() << "v" << v << ": " << c.what);
      DocumentFileError e;
      const bool ok = Read(TopologyBytes({.version = v, .trees = c.trees, .families = c.families}).bytes, &e);
      EXPECT_EQ(c.sound, ok);
      if (!ok) {
        EXPECT_EQ(IDS_FILE_BAD_FORMAT, e.messageId);
        for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(nullptr, DocumentRoot(slot));
        for (CSelectiveDisplayFamily* f : GetSelectiveDisplayFamilies()) EXPECT_NE(nullptr, f);
      }
      // Clearing walks the trees and the families: nothing freed, nothing twice.
      doc_.DeleteContents();
      // Comes after the clearing, so that the next case starts from known values again.
      Prefill();
    }
  }
}

TEST_F(FormatTest, WriterProducesTheStoredLayout) {
  // The state the hand-written version 58 file describes, without retry entries.
  GetReservedDeviceList() = {11, 22};
  // SetUp has put sentinels in these lists, and the writer must not be given an address that is no
  // device.
  for (int code = 1; code <= 17; ++code) GetRetryList(code).clear();
  doctest::SetQosRules(0);
  doctest::AddNumberedQosRule();
  GetDocumentValues().reservedWord = 0xAABBCCDD;
  GetDocumentValues().reservedTime = 1234567;
  GetDocumentValues().changeKeysAtDate = 1700000000;
  GetDocumentValues().updateAtDate = 1800000000;
  GetFamilySoftwareState(FamilyZeph) = {"tokZ", 5, "dirZ", "swZ"};
  GetFamilySoftwareState(FamilyZeph3) = {"tokZ3", 5, "dirZ3", "swZ3"};
  GetFamilySoftwareState(FamilyHalvex) = {"tokH", 5, "dirH", "swH"};
  GetFamilySoftwareState(FamilyMorl) = {"tokM", 5, "dirM", "swM"};
  // The family named "pre" would otherwise be written ahead of "fam", where the expected file
  // holds one family.
  ClearSelectiveDisplayFamilies();
  GetSelectiveDisplayFamilies().push_back(new CSelectiveDisplayFamily("fam", "c"));
  SetSNATByDSCPFileDigest("snat");
  DocumentRoot(RootSlotDomain) = new CXelTreeItem(CXelForward::GetInstance(), nullptr);
  DocumentRoot(RootSlotTopology) = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  doc_.SetSessionCount(3);
  doc_.SetNextSessionIndex(2);
  DocumentFileError e;
  ASSERT_TRUE(doc_.WriteDocument(path_, &e));
  const std::vector<std::uint8_t> written = doctest::readFile(path_);
  // The name length 0x10 is 16 and the version 0x3A is 58, stored as four bytes with the low one
  // first: 26 bytes in all.
  const std::vector<std::uint8_t> head = {0xFF, 0xFF, 0x01, 0x00, 0x10, 0x00, 'C', 'Q', 'u', 'e', 'n', 'd', 'a', 'l',
                                          'D',  'o',  'c',  'u',  'm',  'e',  'n', 't', 0x3A, 0, 0, 0};
  // The comparison below reads 26 bytes from the written file, so a shorter one has to stop the
  // test here.
  ASSERT_GE(written.size(), head.size());
  EXPECT_TRUE(std::equal(head.begin(), head.end(), written.begin()));
  EXPECT_EQ(TopologyBytes({.version = 58, .retryEntries = 0}).bytes, written);
  EXPECT_EQ(58u, GetArchiveFileVersion());
}

TEST_F(FormatTest, ArchiveErrorMessagesByCauseAndFile) {
  // The cause is the index. Cause 8, one past the last with a message of its own, gives the same
  // unknown error as cause 0.
  const unsigned topology[] = {IDS_FILE_UNKNOWN_ERROR, IDS_FILE_UNSPECIFIED_ERROR, IDS_FILE_READ_ERROR,
                               IDS_FILE_END_OF_FILE,   IDS_FILE_WRITE_ERROR,       IDS_FILE_BAD_FORMAT,
                               IDS_FILE_BAD_OBJECT,    IDS_FILE_BAD_VERSION,       IDS_FILE_UNKNOWN_ERROR};
  const unsigned groups[] = {IDS_GROUPS_UNKNOWN_ERROR, IDS_GROUPS_UNSPECIFIED_ERROR, IDS_GROUPS_READ_ERROR,
                             IDS_GROUPS_END_OF_FILE,   IDS_GROUPS_WRITE_ERROR,       IDS_GROUPS_BAD_FORMAT,
                             IDS_GROUPS_BAD_OBJECT,    IDS_GROUPS_BAD_VERSION,       IDS_GROUPS_UNKNOWN_ERROR};
  for (int cause = 0; cause <= 8; ++cause) {
    EXPECT_EQ(topology[cause], ArchiveErrorMessageId(cause, false)) << cause;
    EXPECT_EQ(groups[cause], ArchiveErrorMessageId(cause, true)) << cause;
  }
}

using FormatDeathTest = FormatTest;

TEST_F(FormatDeathTest, OpenOfABrokenFileShowsItsMessageThenExitsWithCode2) {
  // In this style GoogleTest starts the program anew for the child, which runs this test from its
  // beginning up to the statement, so the files are made again there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<std::uint8_t> cut = TopologyBytes({}).bytes;
  cut.resize(cut.size() - 3);  // inside the session words
  const std::vector<std::uint8_t> twoParents = TopologyBytes({.trees = [](Bytes& t) {
                                                   forwardRoot(t).null().u32(1).count(0);
                                                   tunnelItem(t).ref(3).u32(1).count(0);
                                                 }}).bytes;
  for (const auto& [bytes, message] : {std::pair{cut, IDS_FILE_END_OF_FILE}, std::pair{twoParents, IDS_FILE_BAD_FORMAT}}) {
    doctest::writeFile(path_, bytes);
    // The printed line proves that the message came before the exit. Should OnOpenDocument return,
    // the child ends with code 0 and the expected code 2 is missed.
    EXPECT_EXIT(
        {
          state_.presenter.onMessage([](const nbx::ui::MessageRequest& r) {
            std::fprintf(stderr, "box %u style %u\n", r.stringId, r.style);
            return 1;
          });
          doc_.OnOpenDocument(path_);
          std::_Exit(0);
        },
        testing::ExitedWithCode(2), "box " + std::to_string(message) + " style 0");
  }
}

}  // namespace
