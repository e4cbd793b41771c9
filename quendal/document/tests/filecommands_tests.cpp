// The File commands of the document with the operator's answers scripted: New and its save
// question, Open of refused and broken files, the working-file rule, Save as with and without the
// groups file and when it fails, and the checks after a configuration was read, on a software
// token and with the journal written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/accessors.h"
#include "app_fixture.h"
#include "app/helpers.h"
#include "app/resource.h"
#include "card_test_util.h"
#include "document/document.h"
#include "document/mirrorfile.h"
#include "document/host.h"
#include "document/modelhost.h"
#include "document_test_util.h"
#include "journal/journal.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/archive/exceptions.h"
#include "platform/base/paths.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"
#include "document/selectivedisplay.h"
#include "document_on_card.h"
#include "journaltext.h"

namespace fs = std::filesystem;
namespace ui = nbx::ui;

namespace {

constexpr std::uint32_t ipOf(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// Stands in for the services the document calls. A test sets slots to choose how many crypto slots
// the document sees; view changes have no effect here beyond the counter.
struct SlotServices : CDocumentServices {
  int slots = 1;
  int rebuilt = 0;
  int GetCryptoSlotCount() override { return slots; }
  void SetActiveView(int) override {}
  void RebuildViews() override { ++rebuilt; }
};

class FileCommandsTest : public DocumentOnCardTest<SlotServices> {
 protected:
  // The base prepares the document first; then it gets the working path, which New and Open are
  // expected to leave in place.
  void SetUp() override {
    DocumentOnCardTest::SetUp();
    doc_.SetPathName(working_);
  }
  // The groups flag, the IPsec mode and the stage hook are process-wide, so a value left by one
  // test would change the next. They are put back before the base takes its world down.
  void TearDown() override {
    SetClientGroupsLoaded(0);
    DefaultAppValues().fullIpsecDrMode = 0;
    CQuendalMirrorFile::SetStageHook(nullptr);
    DocumentOnCardTest::TearDown();
  }

  // A root manager "station" with `devices` ZEPH3 devices in router mode below the Internet.
  void Build(int devices) {
    // Empties the document first, so a second Build does not add to the earlier topology.
    doc_.DeleteContents();
    CVpnManager* m = CVpnManager::CreateRoot("station", ipOf(10, 0, 0, 1), 30, 3, 600);
    ASSERT_NE(nullptr, m);
    // The manager and the devices become children of one item that holds the Internet object, and
    // that item is then the topology root.
    auto* topology = new CXelTreeItem(GetInternet(), nullptr);
    topology->AddChild(m);
    DocumentRoot(RootSlotTopology) = topology;
    for (int i = 0; i < devices; ++i) {
      const unsigned n = static_cast<unsigned>(i + 1);
      CZephDevice* z = CZephDevice::Create("zeph" + std::to_string(n), ModelZeph3, ipOf(10, n, 0, 1), 0xFFFFFF00,
                                           ipOf(10, n, 1, 1), 0xFFFFFF00, ipOf(10, n, 0, 3), 0xFFFFFFFF,
                                           ipOf(10, n, 0, 4), 0xFFFFFFFF, ipOf(10, n, 0, 5), 0xFFFFFFFF,
                                           ipOf(10, n, 0, 6), 0xFFFFFFFF, ipOf(10, 0, 0, 1), 0, 1);
      ASSERT_NE(nullptr, z);
      z->SetAesCryptography();
      topology->AddChild(z);
    }
  }
  // Writes the configuration in memory to `path`, as it stands.
  void WriteTo(const std::string& path) {
    // A failed ASSERT returns from this helper only; the calling test goes on after it.
    DocumentFileError e;
    ASSERT_TRUE(doc_.WriteDocument(path, &e)) << e.messageId;
  }
  std::string RootManagerName() {
    // A missing manager or a null name gives an empty string, since building a std::string from a
    // null pointer is undefined.
    CVpnManager* m = GetRootManager();
    return m && m->GetName() ? m->GetName() : "";
  }
  std::string Journal() { return nbx::test::JournalText(); }
  static bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
};

TEST_F(FileCommandsTest, NewAsksFirstAndCancelOrAnUnwrittenCopyChangeNothing) {
  Build(1);
  doc_.SetModifiedFlag(1);
  // Counted before New, so that Cancel can be shown to leave the selective-display families alone
  // as well as the topology.
  const std::size_t families = GetSelectiveDisplayFamilies().size();
  // Cancel.
  state_.presenter.answerMessages({ui::kIdCancel});
  doc_.OnFileNew();
  EXPECT_EQ((std::vector<unsigned>{IDS_SAVE_CURRENT_QUESTION}), MessageIds());
  EXPECT_EQ("station", RootManagerName());
  EXPECT_EQ(1, doc_.IsModified());
  EXPECT_EQ(families, GetSelectiveDisplayFamilies().size());
  // Yes, then the copy's file dialog cancelled.
  state_.presenter.clear();
  state_.presenter.answerMessages({ui::kIdYes});
  // An empty optional is the operator cancelling the file dialog. Without a written copy the
  // unsaved changes would be lost, so New has to stop here too.
  state_.presenter.answerFiles({std::nullopt});
  doc_.OnFileNew();
  EXPECT_EQ("station", RootManagerName());
  EXPECT_EQ(1u, GetZephDeviceList()->size());
  EXPECT_EQ(1, doc_.IsModified());
  // Checked before the third run, which does write this entry and would hide one made by the two
  // abandoned runs.
  EXPECT_FALSE(Has(Journal(), "File New"));
  // No: the template's empty configuration under the working file's path.
  state_.presenter.clear();
  state_.presenter.answerMessages({ui::kIdNo});
  doc_.OnFileNew();
  EXPECT_TRUE(GetZephDeviceList()->empty());
  EXPECT_EQ("Manager", RootManagerName());
  EXPECT_EQ(working_, doc_.GetPathName());
  EXPECT_EQ(0, doc_.IsModified());
  EXPECT_EQ(0, IsNewConfigurationMode());
  EXPECT_EQ(0, ConfigurationSwitchInProgress);
  EXPECT_TRUE(Has(Journal(), "File New"));
  // Not modified: nothing asked.
  state_.presenter.clear();
  // With the modified flag at 0 the call returns kIdNo, the same result as an operator who
  // declines to save, and shows no message.
  EXPECT_EQ(ui::kIdNo, doc_.NewConfiguration());
  EXPECT_TRUE(MessageIds().empty());
}

TEST_F(FileCommandsTest, YesToTheSaveQuestionWritesACopyNotTheWorkingFile) {
  Build(1);
  doc_.SetModifiedFlag(1);
  const std::string copy = home_.home() + "/copy.nbx";
  state_.presenter.answerMessages({ui::kIdYes});
  state_.presenter.answerFiles({copy});
  doc_.OnFileNew();
  EXPECT_TRUE(fs::exists(copy));
  // Neither the save question nor New itself writes the working file; the only file made is the
  // copy the operator named.
  EXPECT_FALSE(fs::exists(working_));
  EXPECT_FALSE(Has(Journal(), "File Save As")) << "the copy of New is not journalled";
  EXPECT_TRUE(GetZephDeviceList()->empty());
}

TEST_F(FileCommandsTest, OpenReadsTheChosenFileButSaveWritesTheWorkingFile) {
  Build(2);
  const std::string chosen = home_.home() + "/chosen.nbx";
  WriteTo(chosen);
  const auto chosenBytes = doctest::readFile(chosen);
  // Memory is emptied after the write, so the two devices counted below can only have come from
  // the chosen file.
  doc_.DeleteContents();
  state_.presenter.answerFiles({chosen});
  state_.presenter.answerMessages({ui::kIdNo});  // no groups file
  doc_.OnFileOpen();
  EXPECT_EQ((std::vector<unsigned>{IDS_OPEN_GROUPS_QUESTION}), MessageIds());
  EXPECT_EQ(2u, GetZephDeviceList()->size());
  EXPECT_EQ(working_, doc_.GetPathName());
  EXPECT_EQ(0, ConfigurationSwitchInProgress);
  EXPECT_EQ(0, IsOpeningDocument());
  EXPECT_TRUE(Has(Journal(), "File Open"));
  // Open kept the working path, so this save creates the working file, and the chosen file must
  // still hold the bytes read before Open.
  doc_.OnFileSave();
  EXPECT_TRUE(fs::exists(working_));
  EXPECT_EQ(chosenBytes, doctest::readFile(chosen));
  EXPECT_TRUE(Has(Journal(), "File Save"));
}

// While the trap link processes CIK or Register requests, Open says how many and asks nothing.
TEST_F(FileCommandsTest, OpenWaitsForTheTrapRequestsBeingProcessed) {
  struct Busy : CDocumentHost {
    int CountProcessingTrapRequests() override { return 3; }
  } busy;
  // Declared after busy, so it is destroyed first and the host object outlives its use by the
  // document.
  ScopedDocumentHost scope(busy);
  Build(2);
  doc_.OnFileOpen();
  ASSERT_EQ((std::vector<unsigned>{IDS_TRAPS_IN_PROCESS}), MessageIds());
  EXPECT_TRUE(Has(state_.presenter.messages()[0].text, "3 CIK or Register"));
  EXPECT_EQ(2u, GetZephDeviceList()->size());
  EXPECT_FALSE(Has(Journal(), "File Open"));
}

TEST_F(FileCommandsTest, OpenWithTheFullIpsecDrModeAsksNoGroupsFile) {
  Build(0);
  const std::string chosen = home_.home() + "/chosen.nbx";
  WriteTo(chosen);
  DefaultAppValues().fullIpsecDrMode = 1;
  // Only a file is queued, and no message reply, because in this mode the groups question must not
  // appear.
  state_.presenter.answerFiles({chosen});
  doc_.OnFileOpen();
  EXPECT_TRUE(MessageIds().empty()) << ::testing::PrintToString(MessageIds());
  EXPECT_EQ("station", RootManagerName());
}

TEST_F(FileCommandsTest, AFileWithAJxbIsReplacedByTheTemplateAndStaysJournalled) {
  Build(0);
  // A plain CVpnDevice is added beside the manager. It can be written and read back, so the
  // refusal comes from the check after reading and not from a read error.
  auto* jxb = new CVpnDevice("jxb", ipOf(10, 5, 0, 1), 0xFFFFFF00, 0);
  DocumentRoot(RootSlotTopology)->AddChild(jxb);
  const std::string chosen = home_.home() + "/old.nbx";
  WriteTo(chosen);
  doc_.DeleteContents();
  state_.presenter.answerFiles({chosen});
  state_.presenter.answerMessages({ui::kIdNo});
  doc_.OnFileOpen();
  // The order matters: the groups question comes first, and the refusal only once the file has
  // been read. That is why the journal still has the Open entry although the template replaces the
  // contents.
  EXPECT_EQ((std::vector<unsigned>{IDS_OPEN_GROUPS_QUESTION, IDS_JXB_NOT_SUPPORTED}), MessageIds());
  EXPECT_TRUE(GetConfigDeviceList()->empty());
  EXPECT_EQ("Manager", RootManagerName());
  EXPECT_EQ(working_, doc_.GetPathName());
  EXPECT_TRUE(Has(Journal(), "File Open"));
  EXPECT_EQ(0, ConfigurationSwitchInProgress);
}

TEST_F(FileCommandsTest, ATruncatedFileGivesOneMessageAndANewConfiguration) {
  Build(3);
  const std::string chosen = home_.home() + "/cut.nbx";
  WriteTo(chosen);
  doc_.DeleteContents();
  auto bytes = doctest::readFile(chosen);
  // Half the bytes are dropped, so the archive ends in the middle of the stored data and the read
  // fails part way.
  bytes.resize(bytes.size() / 2);
  doctest::writeFile(chosen, bytes);
  state_.presenter.answerFiles({chosen});
  state_.presenter.answerMessages({ui::kIdNo});
  doc_.OnFileOpen();
  ASSERT_EQ((std::vector<unsigned>{IDS_OPEN_GROUPS_QUESTION, IDS_CONFIGURATION_UNREADABLE}), MessageIds());
  EXPECT_TRUE(Has(state_.presenter.messages().back().text, "cut.nbx"));
  EXPECT_TRUE(Has(state_.presenter.messages().back().text, "truncated"));
  EXPECT_TRUE(GetZephDeviceList()->empty());
  EXPECT_EQ("Manager", RootManagerName());
  EXPECT_FALSE(Has(Journal(), "File Open"));
  // A failed read must also leave the switching, reading and opening flags at 0, or later commands
  // would run as if an Open were still going on.
  EXPECT_EQ(0, ConfigurationSwitchInProgress);
  EXPECT_EQ(0, ReadingChosenFile);
  EXPECT_EQ(0, IsOpeningDocument());
  EXPECT_EQ(working_, doc_.GetPathName());
}

TEST_F(FileCommandsTest, SaveAsWithClientGroupsAnsweredNoWritesOnlyTheConfiguration) {
  Build(1);
  // With client groups loaded, Save as asks whether to write them too; the answer No below must
  // leave no groups file.
  SetClientGroupsLoaded(1);
  doc_.SetModifiedFlag(1);
  const std::string copy = home_.home() + "/saved.nbx";
  state_.presenter.answerFiles({copy});
  state_.presenter.answerMessages({ui::kIdNo});
  doc_.OnFileSaveAs();
  EXPECT_EQ((std::vector<unsigned>{IDS_SAVE_GROUPS_QUESTION, IDS_CONFIGURATION_SAVED}), MessageIds());
  EXPECT_TRUE(fs::exists(copy));
  // A groups file would carry the configuration's name with grp added, here saved.nbxgrp.
  EXPECT_FALSE(fs::exists(copy + "grp"));
  EXPECT_EQ(1, doc_.IsModified()) << "Save as leaves the modified state";
  EXPECT_TRUE(Has(Journal(), "File Save As"));
  EXPECT_TRUE(Has(Journal(), copy));
}

TEST_F(FileCommandsTest, AFailedSaveAsKeepsTheFileItReplacesAndRemovesWhatItMade) {
  Build(1);
  SetClientGroupsLoaded(1);
  const std::string copy = home_.home() + "/existing.nbx", groups = home_.home() + "/new.nbxgrp";
  doctest::writeFile(copy, {'o', 'l', 'd'});
  // The first stage of the safe save fails, as a full disk would make it.
  CQuendalMirrorFile::SetStageHook([n = 0](const char*) mutable {
    // The counter lives inside the hook: its first call throws and later calls return, so exactly
    // one stage fails and the handling after it can run.
    if (n++ == 0) throw nbx::archive::FileException(nbx::archive::FileException::diskFull, 28, "disk");
  });
  // The dialogs take these in order, the configuration first and the groups file second. One
  // exists already and the other does not, so both keeping and removing are checked.
  state_.presenter.answerFiles({copy, groups});
  state_.presenter.answerMessages({ui::kIdYes});
  doc_.OnFileSaveAs();
  CQuendalMirrorFile::SetStageHook(nullptr);
  const auto ids = MessageIds();
  // Guards the call to back(), which is undefined on an empty vector. Only the last message is
  // compared, as questions may come before it.
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(IDS_CONFIGURATION_NOT_SAVED, ids.back());
  EXPECT_EQ((std::vector<std::uint8_t>{'o', 'l', 'd'}), doctest::readFile(copy));
  EXPECT_FALSE(fs::exists(groups));
  EXPECT_FALSE(Has(Journal(), "File Save As"));
}

TEST_F(FileCommandsTest, ChecksAfterReadingClampTheCardSlotsAndRefusePromiscuousDevices) {
  Build(1);
  // Cleared so that the modified flag seen at the end can only have been set by the check itself.
  doc_.SetModifiedFlag(0);
  doc_.SetSessionCount(3);
  doc_.SetNextSessionIndex(2);
  // One slot allows one session, with index 0 as the only valid one. The count of 3 therefore
  // drops to 1 and the next index of 2 goes back to 0. The result 1 means the configuration is
  // kept.
  services_.slots = 1;
  EXPECT_EQ(1, WarnUnsupportedDevicesAndPolicies());
  EXPECT_EQ(1u, doc_.GetSessionCount());
  EXPECT_EQ(0u, doc_.GetNextSessionIndex());
  EXPECT_EQ(1, doc_.IsModified());

  CZephDevice* z = GetZephDeviceList()->front();
  z->SetInterfaceBAddress(ipOf(10, 1, 0, 2));  // A and B in one network
  state_.presenter.clear();
  EXPECT_EQ(0, WarnUnsupportedDevicesAndPolicies());
  ASSERT_EQ((std::vector<unsigned>{IDS_PROMISCUOUS_NOT_SUPPORTED}), MessageIds());
  // The style also carries other bits, so the mask leaves just the icon to compare.
  EXPECT_EQ(ui::kMbIconError, state_.presenter.messages()[0].style & ui::kMbIconMask);
}

}  // namespace
