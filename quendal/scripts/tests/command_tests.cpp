// The script commands of the File menu with the operator's answers scripted: the export's two file
// dialogs and its outcome, the imports' refusals of broken scripts, the confirmation dialog, the
// failed apply that gives the configuration back, the combined import, and their journal records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <QVariant>
#include <QWidget>

#include "../src/resource.h"
#include "../document/xconf_resource.h"
#include "app/quendalapp.h"
#include "app_fixture.h"
#include "card_test_util.h"
#include "document/document.h"
#include "document/host.h"
#include "document/resource.h"
#include "document/modelhost.h"
#include "journal/journal.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/slotnumber.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/base/paths.h"
#include "platform/base/traptable.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/ui/presenter.h"
#include "registration/traps.h"
#include "scripts/applyhost.h"
#include "scripts/engine.h"
#include "scripts/xconfcommands.h"
#include "document/selectivedisplay.h"
#include "document_on_card.h"
#include "journaltext.h"

namespace fs = std::filesystem;
namespace ui = nbx::ui;

namespace {

// Packs the first part into the top byte: ipOf(10, 1, 0, 1) is 0x0A010001. The parts are not
// masked, so one above 255 would spill into its neighbour.
constexpr std::uint32_t ipOf(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// Stands in for the console's services: the queries get fixed answers, while the last view asked
// for and the number of calls about devices without base key are kept for the tests to compare.
struct Services : CDocumentServices {
  int GetCurrentUserCommandRights(int) override { return 1; }
  int GetCryptoSlotCount() override { return 1; }
  void SetActiveView(int view) override { activeView = view; }
  void ShowDevicesWithoutBaseKey() override { ++withoutBaseKey; }
  int activeView = 0;
  int withoutBaseKey = 0;
};

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string,
// so a missing file fails a content check instead of stopping the test.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// These outlive a single test, so SetUp puts the count back to 0 and the answer back to OK.
int g_confirmations = 0;
int g_confirmAnswer = ui::kIdOk;
int confirm(const std::string&) {
  ++g_confirmations;
  return g_confirmAnswer;
}

// With early set, the processing start instruction is left out; otherwise it stands before the
// root element and so precedes all the commands of the body.
std::string script(const std::string& type, const std::string& body, bool early = false) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<?configuration_type " + type + "?>\n" +
         (early ? "" : "<?processing start?>\n") + "<root>\n" + body + "\n</root>\n";
}

std::string zeph3(const std::string& name) {
  return "<create_zeph3><name>" + name +
         "</name><ip_addr_a>10.9.0.1</ip_addr_a><ip_mask_a>255.255.255.0</ip_mask_a>"
         "<ip_addr_b>10.9.1.1</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b><ip_addr_admin>10.9.1.2</ip_addr_admin>"
         "<ip_mask_admin>255.255.255.0</ip_mask_admin></create_zeph3>";
}
const std::string kZeph3 = zeph3("imported");
// Two devices of one address: the second is refused when applied.
const std::string kClash = zeph3("imported") + zeph3("twin");

// Runs the document's script commands on a card-backed document. A test queues the answers to the
// file and message boxes first, calls the command, then judges it by the messages, the journal,
// the model and the modified flag. Two hosts are installed around this: one for the processing
// after an import, one for its confirmation.
class ScriptCommandsTest : public DocumentOnCardTest<Services> {
 protected:
  void SetUp() override {
    DocumentOnCardTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so it has to be looked
    // for here. After this return both scopes are still null, and resetting them in TearDown does
    // nothing.
    if (HasFatalFailure()) return;
    postImportScope_ = std::make_unique<ScopedScriptApplyHost>(postImport_);
    confirmScope_ = std::make_unique<ScopedDocumentHost>(confirmHost_);
    g_confirmations = 0;
    g_confirmAnswer = ui::kIdOk;
  }
  void TearDown() override {
    // The scopes go in the reverse order of their creation, and before the registry and the base
    // fixture are taken down.
    confirmScope_.reset();
    postImportScope_.reset();
    ClearRegistry(1, true);
    DocumentOnCardTest::TearDown();
  }
  // The document's processing after an import, as the console wires it.
  struct PostImport : CScriptApplyHost {
    bool PostImportProcessing(int registry) override { return ProcessImportedConfiguration(registry); }
  } postImport_;
  std::unique_ptr<ScopedScriptApplyHost> postImportScope_;
  // The import's confirmation, counted and answered by the test.
  struct Confirm : CDocumentHost {
    int ConfirmScriptImport(const std::string& fileName) override { return confirm(fileName); }
  } confirmHost_;
  std::unique_ptr<ScopedDocumentHost> confirmScope_;
  // The network script of one device, then a security policy of one domain added to it.
  CZephDevice* ImportDevice() {
    // The answers must be queued before the command runs, since it asks for them while it works.
    // The No is for the question whether to save the current configuration. A failed import shows
    // as a null result, so callers check it.
    state_.presenter.answerFiles({file("n.xml", script("network", kZeph3))});
    state_.presenter.answerMessages({ui::kIdNo});
    doc_.OnFileNewFromScriptNetwork();
    return CZephDevice::FindByName("imported");
  }
  void ImportDomain() {
    // Queues a file answer and no message answer; a test that expects a question queues its own
    // before calling, as the second security import does.
    state_.presenter.answerFiles({file("s.xml", script("security_policy", "<create_domain><name>d</name>"
                                                                          "<security_level>Cipher</security_level>"
                                                                          "<all_ip_securization>no</all_ip_securization>"
                                                                          "</create_domain>"))});
    doc_.OnFileNewFromScriptSecurity();
  }

  // A root manager and one ZEPH3 below the Internet, the document modified.
  void Build() {
    doc_.DeleteContents();
    CVpnManager* m = CVpnManager::CreateRoot("station", ipOf(10, 0, 0, 1), 30, 3, 600);
    auto* topology = new CXelTreeItem(GetInternet(), nullptr);
    topology->AddChild(m);
    DocumentRoot(RootSlotTopology) = topology;
    CZephDevice* z = CZephDevice::Create("kept", ModelZeph3, ipOf(10, 1, 0, 1), 0xFFFFFF00, ipOf(10, 1, 1, 1),
                                         0xFFFFFF00, ipOf(10, 1, 1, 1), 0xFFFFFF00, ipOf(10, 1, 1, 1), 0xFFFFFF00,
                                         ipOf(10, 1, 1, 1), 0xFFFFFF00, ipOf(10, 1, 1, 1), 0xFFFFFF00, 0, 0, 2);
    // A failure here leaves Build but not the calling test, which goes on with a fatal failure
    // recorded.
    ASSERT_NE(nullptr, z);
    topology->AddChild(z);
    // Being modified is what makes a later import ask about saving; tests that want no such
    // question set the flag back to 0.
    doc_.SetModifiedFlag(1);
  }
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = home_.path(name);
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before a command opens the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::vector<std::string> messageTexts() {
    std::vector<std::string> texts;
    for (const auto& m : state_.presenter.messages()) texts.push_back(m.text);
    return texts;
  }
  std::string journal() { return nbx::test::JournalText(); }
  static bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
  // Keeps the order in which the dialogs were asked and includes cancelled ones, so a test can
  // count how far a command got.
  std::vector<ui::FileRequest> fileRequests() {
    std::vector<ui::FileRequest> out;
    for (const auto& r : state_.presenter.records())
      if (r.isFile) out.push_back(r.fileRequest);
    return out;
  }
};

TEST(ScriptFileName, ColonsBecomeBlanksAndSlashesDashes) {
  // Both kinds of slash in the date turn into dashes and the colon of the time into a blank, so
  // 17/12\2026 and 10:42 come out as 17-12-2026 10 42.
  EXPECT_EQ("Network[17-12-2026 10 42].xml", MakeScriptFileName("Network", "17/12\\2026", "10:42", "xml"));
}

TEST_F(ScriptCommandsTest, ExportProposesBothNamesAndJournalsOnlyWhatItWrote) {
  Build();
  // Cancel at the first dialog, then at the second: nothing written, nothing journalled.
  const std::string network = home_.path("net.xml"), security = home_.path("sec.xml");
  // Three answers serve two commands. The first command takes the empty one and stops after one
  // dialog; the second takes the network path and then the empty one. That makes three requests,
  // with the security dialog at index 2.
  state_.presenter.answerFiles({std::nullopt, network, std::nullopt});
  doc_.OnFileSaveToScript();
  doc_.OnFileSaveToScript();
  // The network path was accepted in the second command, yet no file may exist: writing has to
  // wait until both names are known.
  EXPECT_FALSE(fs::exists(network));
  const auto asked = fileRequests();
  // Fatal, because the checks below index up to asked[2].
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_TRUE(asked[0].save);
  EXPECT_TRUE(has(asked[0].initialPath, "Configuration/Network[")) << asked[0].initialPath;
  EXPECT_EQ(asked[0].caption, "\"Network\" configuration script file.");
  EXPECT_EQ(asked[0].filter, "XML configuration script files (*.xml)|*.xml||");
  // The security policy is proposed in the folder just chosen for the network script.
  EXPECT_EQ(fs::path(asked[2].initialPath).parent_path(), fs::path(network).parent_path()) << asked[2].initialPath;
  // Searching backwards from position 0 can match at the start alone, so this is a test for a
  // prefix.
  EXPECT_EQ(fs::path(asked[2].initialPath).filename().string().rfind("SecurityPolicy[", 0), 0u) << asked[2].initialPath;
  EXPECT_EQ(fs::path(asked[2].initialPath).filename().string().find(':'), std::string::npos);
  EXPECT_FALSE(has(journal(), "Export to Script Files"));
  // Both written.
  state_.presenter.clear();
  state_.presenter.answerFiles({network, security});
  doc_.OnFileSaveToScript();
  EXPECT_TRUE(has(readText(network), "<name>kept</name>"));
  EXPECT_TRUE(has(readText(security), "<set_security_policy_zeph>"));
  EXPECT_TRUE(has(journal(), "Export to Script Files"));
  // Both states must be back to 0 once the command has returned.
  EXPECT_EQ(0, IsConfigurationNotReady());
  EXPECT_EQ(0, ScriptCommandInProgress());
}

TEST_F(ScriptCommandsTest, AFailedExportLeavesAnExistingFileAsItWas) {
  Build();
  const std::string network = file("old.xml", "previous contents");
  // The first path can be written, but the second lies in a folder the test does not create. The
  // failure therefore comes from the security file, and the network file must still hold its old
  // text: an export replaces both files or neither.
  state_.presenter.answerFiles({network, home_.path("missing/sec.xml")});
  doc_.OnFileSaveToScript();
  EXPECT_EQ(readText(network), "previous contents");
  EXPECT_EQ(MessageIds(), (std::vector<unsigned>{nbx::scripts::IDS_SCRIPT_EXPORT_FAILED}));
  EXPECT_FALSE(has(journal(), "Export to Script Files"));
}

TEST_F(ScriptCommandsTest, BrokenScriptsAreReportedAndChangeNothing) {
  Build();
  // The first script leaves create_zeph3 unclosed and is not well-formed XML; the second is
  // well-formed but holds a command that does not exist. They fail at different stages, which
  // shows in the boxes: two with a parsing failure text for the first, one without it for the
  // second.
  const struct {
    const char* name;
    std::string text;
    std::vector<unsigned> ids;  // the boxes, in order
    bool parsingFailure;
  } cases[] = {
      {"malformed.xml", script("network", "<create_zeph3>"), {61900, 0}, true},
      {"unknown.xml", script("network", "<create_gadget><name>x</name></create_gadget>"), {61282}, false},
  };
  for (const auto& c : cases) {
    // Drops the messages of the previous case, so the ids compared below belong to this one.
    state_.presenter.clear();
    state_.presenter.answerFiles({file(c.name, c.text)});
    doc_.OnFileNewFromScriptNetwork();
    EXPECT_EQ(MessageIds(), c.ids) << c.name;
    const auto texts = messageTexts();
    // Compares two truth values, so the parsing text is required in the first case and forbidden
    // in the second. The test for an empty list keeps back() from being called without a message.
    EXPECT_EQ(!texts.empty() && has(texts.back(), "\nParsing failure.\n\nCode  = 0x"), c.parsingFailure) << c.name;
    // The count runs on over the cases, so 0 here means no script so far got as far as the
    // confirmation.
    EXPECT_EQ(g_confirmations, 0);
    EXPECT_NE(CZephDevice::FindByName("kept"), nullptr);
    EXPECT_EQ(1, doc_.IsModified());
  }
  EXPECT_FALSE(has(journal(), "Script File"));
}

TEST_F(ScriptCommandsTest, CancelAtTheConfirmationOrTheSaveQuestionKeepsTheConfiguration) {
  Build();
  const std::string path = file("new.xml", script("network", kZeph3));
  // Three attempts each stop one question later: at the file dialog, at the confirmation, and at
  // the save question.
  state_.presenter.answerFiles({std::nullopt});
  doc_.OnFileNewFromScriptNetwork();  // the file dialog cancelled
  g_confirmAnswer = ui::kIdCancel;
  state_.presenter.answerFiles({path});
  doc_.OnFileNewFromScriptNetwork();
  // One after two attempts, because the cancelled file dialog ended the first before any
  // confirmation.
  EXPECT_EQ(g_confirmations, 1);
  // With OK the third attempt gets past the confirmation and reaches the save question, whose
  // Cancel must also leave everything in place.
  g_confirmAnswer = ui::kIdOk;
  state_.presenter.answerFiles({path});
  state_.presenter.answerMessages({ui::kIdCancel});  // the save question of the new configuration
  doc_.OnFileNewFromScriptNetwork();
  EXPECT_NE(CZephDevice::FindByName("kept"), nullptr);
  EXPECT_EQ(CZephDevice::FindByName("imported"), nullptr);
  // A cancelled import has to clear its progress state like a finished one.
  EXPECT_EQ(0, IsScriptImportInProgress());
  EXPECT_EQ(0, IsConfigurationNotReady());
  EXPECT_FALSE(has(journal(), "Script File"));
}

TEST_F(ScriptCommandsTest, ANetworkImportStartsANewConfigurationAndJournalsIt) {
  Build();
  const std::string path = file("new.xml", script("network", kZeph3));
  state_.presenter.answerFiles({path});
  // Build left the document modified, so the import asks about saving; No lets it go on and
  // discard "kept".
  state_.presenter.answerMessages({ui::kIdNo});
  doc_.OnFileNewFromScriptNetwork();
  EXPECT_EQ(CZephDevice::FindByName("kept"), nullptr);
  // Fatal with the messages printed, since a refused import explains itself there.
  ASSERT_NE(CZephDevice::FindByName("imported"), nullptr) << ::testing::PrintToString(messageTexts());
  EXPECT_EQ(1, doc_.IsModified());
  const std::string text = journal();
  EXPECT_TRUE(has(text, "Beginning Importing from Script File Network"));
  EXPECT_TRUE(has(text, "Import from Script File Network"));
  // The word must match the journal's own spelling, otherwise this check would pass whatever was
  // recorded. The tests of failed imports look for the same word and so hold the spelling in
  // place.
  EXPECT_FALSE(has(text, "Unsuccessfull"));
}

TEST_F(ScriptCommandsTest, AFailedApplyGivesBackTheConfigurationItAddedTo) {
  Build();
  // An early command keeps the configuration; the second device's addresses are refused.
  const std::string path =
      file("add.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<?configuration_type network?>\n<root>\n"
                      "<create_system><name>early</name><ip_addr>10.1.0.20</ip_addr></create_system>\n"
                      "<?processing start?>\n" + kClash + "\n</root>\n");
  state_.presenter.answerFiles({path});
  state_.presenter.answerMessages({ui::kIdNo});  // do not save first
  doc_.OnFileNewFromScriptNetwork();
  EXPECT_NE(CZephDevice::FindByName("kept"), nullptr);
  // "imported" is acceptable by itself and comes before the refused "twin", so its absence shows
  // that the commands already applied were taken back too.
  EXPECT_EQ(CZephDevice::FindByName("imported"), nullptr);
  // Given back with its unsaved changes, still to be saved.
  EXPECT_EQ(1, doc_.IsModified());
  EXPECT_TRUE(has(journal(), "Unsuccessfull Import from Script File Network"));
}

TEST_F(ScriptCommandsTest, TheCombinedImportSkipsTheSecurityPartAfterAFailedNetworkPart) {
  Build();
  const std::string network =
      file("n.xml", script("network", kClash));
  const std::string security = file("s.xml", script("security_policy", "<create_domain><name>d</name>"
                                                                        "<security_level>Cipher</security_level>"
                                                                        "<all_ip_securization>no</all_ip_securization>"
                                                                        "</create_domain>"));
  // Both files are asked for before anything is applied, so the security path is consumed even
  // though its script is not run.
  state_.presenter.answerFiles({network, security});
  state_.presenter.answerMessages({ui::kIdNo});
  doc_.OnFileNewFromScriptNetworkAndSecurity();
  // The network part got as far as being applied, yet the confirmation was not asked: the combined
  // import does without it.
  EXPECT_EQ(g_confirmations, 0);
  const std::string text = journal();
  EXPECT_TRUE(has(text, "Unsuccessfull Import from Script File Network"));
  // The skipped part is journalled as unsuccessful but has no beginning record, which is how the
  // journal tells it from a part that was started and failed.
  EXPECT_TRUE(has(text, "Unsuccessfull Import from Script File Security Policy"));
  EXPECT_FALSE(has(text, "Beginning Importing from Script File Security Policy"));
  EXPECT_EQ(0, IsScriptImportInProgress());
}

// A combined import whose security part fails keeps the network part it applied, to be saved.
TEST_F(ScriptCommandsTest, TheCombinedImportKeepsItsNetworkPartModifiedAfterAFailedSecurityPart) {
  Build();
  // With the flag at 0 no save question needs an answer, and the 1 expected at the end can come
  // from the import alone.
  doc_.SetModifiedFlag(0);
  const std::string network = file("n.xml", script("network", kZeph3));
  // A ZEPH3 optimized for AES only: refused when applied.
  const std::string security =
      file("s.xml", script("security_policy", "<create_domain><name>d</name><security_level>Cipher</security_level>"
                                              "<all_ip_securization>no</all_ip_securization></create_domain>"
                                              "<set_security_policy_zeph><name>imported</name><optimized>aes</optimized>"
                                              "</set_security_policy_zeph>"));
  state_.presenter.answerFiles({network, security});
  doc_.OnFileNewFromScriptNetworkAndSecurity();
  EXPECT_TRUE(has(journal(), "Unsuccessfull Import from Script File Security Policy"));
  EXPECT_NE(CZephDevice::FindByName("imported"), nullptr);
  // The domain is created before the refused command, so it must be undone with the security part,
  // while the device from the network part stays.
  EXPECT_EQ(CVpnDomain::FindByName("d"), nullptr);
  EXPECT_EQ(1, doc_.IsModified()) << ::testing::PrintToString(messageTexts());
}

TEST_F(ScriptCommandsTest, TheConfirmationShowsTheTypeAndFileAndHidesTheReuseBox) {
  // The dialog gets the file name as its argument but takes the type in its text from this
  // setting, so it has to be set first.
  SetApplyConfigurationType("security_policy");
  std::string text;
  bool reuseShown = true;
  int reuseChecked = 0;
  // The callback works on the dialog while it is open. What the test needs is copied into locals
  // before the click on OK ends the dialog, because the widgets are not to be relied on
  // afterwards.
  const int answer = nbx::test::driveModals([] { return RunXconfDialog("policy.xml"); },
                                            {[&](QWidget* w) {
                                              text = nbx::test::control<QWidget>(w, IDC_XCONF_MESSAGE)
                                                         ->property("text")
                                                         .toString()
                                                         .toStdString();
                                              auto* reuse = nbx::test::control<QWidget>(w, IDC_XCONF_REUSE);
                                              reuseShown = reuse->isVisible();
                                              reuseChecked = reuse->property("checked").toBool();
                                              nbx::test::click(w, ui::kIdOk);
                                            }});
  EXPECT_EQ(answer, ui::kIdOk);
  EXPECT_EQ(text, "\"security_policy\" type configuration\n\n\"policy.xml\" successfully parsed.\n\nProceeding with "
                  "configuration creation...");
  EXPECT_FALSE(reuseShown);
  // Hidden does not mean off: the box still has to be checked.
  EXPECT_TRUE(reuseChecked);
}

TEST_F(ScriptCommandsTest, ANetworkImportWaitsWhileRegistrationTrapsAreBeingProcessed) {
  state_.presenter.answerMessages({ui::kIdYes});  // the relay is absent: the console makes the table
  // The table is reached through the link, so this must succeed before GetTrapTable is called.
  ASSERT_TRUE(GetQuendalApp()->OpenTrapLink());
  TrapTable* table = GetTrapTable();
  ASSERT_NE(nullptr, table);
  table->entries[3].trap = kTrapRegisterRequest;
  // One register request marked as being processed is what holds the network import back.
  table->entries[3].status = kTrapStatusProcessing;
  table->header.usedCount = 1;
  SetApplyConfigurationType("network");
  state_.presenter.clear();
  bool stillOpen = false;
  // OK must leave the dialog open, so its visibility is read between the two clicks. The Cancel is
  // needed to end the modal loop, and its id becomes the result.
  const int refused = nbx::test::driveModals([] { return RunXconfDialog("net.xml"); },
                                             {[&](QWidget* w) {
                                               nbx::test::click(w, ui::kIdOk);
                                               stillOpen = w->isVisible();
                                               nbx::test::click(w, ui::kIdCancel);
                                             }});
  EXPECT_EQ(refused, ui::kIdCancel);
  EXPECT_TRUE(stillOpen);
  ASSERT_EQ(MessageIds(), std::vector<unsigned>{IDS_TRAPS_IN_PROCESS});
  // The message has to contain the figure 1, one entry being in process.
  EXPECT_NE(messageTexts()[0].find('1'), std::string::npos);

  table->entries[3].status = kTrapStatusPending;  // no longer processed: the import goes on
  state_.presenter.clear();
  // The same click on OK now closes the dialog at once, without a message, although the entry is
  // still in the table: its status decides.
  const int accepted = nbx::test::driveModals([] { return RunXconfDialog("net.xml"); },
                                              {[&](QWidget* w) { nbx::test::click(w, ui::kIdOk); }});
  EXPECT_EQ(accepted, ui::kIdOk);
  EXPECT_TRUE(MessageIds().empty());
}

TEST_F(ScriptCommandsTest, AfterASecurityImportTheDevicesAreCountedAgainAndTheDomainViewShown) {
  Build();
  CZephDevice* device = ImportDevice();
  ASSERT_NE(device, nullptr);
  // The network import shows view 1 and the security import below view 2, so the change can be
  // seen.
  EXPECT_EQ(services_.activeView, 1);
  // Attempts, modified flag and count are set to 0 here, so that the values checked after the
  // security import can come from that import alone.
  device->SetCikAttempts(0);
  device->SetRegisterAttempts(0);
  doc_.SetModifiedFlag(0);
  services_.withoutBaseKey = 0;
  state_.presenter.clear();
  ImportDomain();
  ASSERT_NE(CVpnDomain::FindByName("d"), nullptr) << ::testing::PrintToString(messageTexts());
  EXPECT_EQ(CZephDevice::FindByName("imported"), device);  // added to, not replaced
  EXPECT_EQ(device->GetCikAttempts(), GetCikMaxAttempts());
  EXPECT_EQ(device->GetRegisterAttempts(), GetRegisterMaxAttempts());
  EXPECT_EQ(services_.withoutBaseKey, 1);  // the token holds no base key of the device
  EXPECT_EQ(services_.activeView, 2);
  EXPECT_EQ(1, doc_.IsModified());
  const std::string text = journal();
  EXPECT_TRUE(has(text, "Import from Script File Security Policy"));
  EXPECT_FALSE(has(text, "Unsuccessfull"));
}

// A security import over one already applied removes the domains the first made, each once.
TEST_F(ScriptCommandsTest, ASecondSecurityImportReplacesTheDomainsOfTheFirst) {
  Build();
  ASSERT_NE(ImportDevice(), nullptr);
  ImportDomain();
  ASSERT_NE(CVpnDomain::FindByName("d"), nullptr) << ::testing::PrintToString(messageTexts());
  state_.presenter.clear();
  // The first imports left changes behind; No lets the second security import go on without saving
  // them.
  state_.presenter.answerMessages({ui::kIdNo});
  ImportDomain();
  ASSERT_NE(CVpnDomain::FindByName("d"), nullptr) << ::testing::PrintToString(messageTexts());
  // FindByName would be content with one match, so the list is walked to catch a second domain of
  // the same name.
  int named = 0;
  for (CVpnDomain* d : *CVpnDomain::GetListOfKind(GetCurrentListKind()))
    if (std::string(d->GetName()) == "d") ++named;
  EXPECT_EQ(1, named);
  EXPECT_FALSE(has(journal(), "Unsuccessfull"));
}

// A device whose base key is on the card finds it when the security policy has been applied: it
// takes the key's slot and stays off the list of the devices without base key.
TEST_F(ScriptCommandsTest, ASecurityImportFindsTheBaseKeysOnTheCard) {
  Build();
  CZephDevice* device = ImportDevice();
  ASSERT_NE(device, nullptr);
  device->SetAesMode(0);
  device->SetSerialNumber("SN-IMPORTED");
  // The length 10 is that of the text without its terminating zero. The same id goes to the device
  // and into the key's profile below, and it is what ties the two together.
  const CBuffer id("KBimported", 10);
  device->SetBaseKeyId(id);
  CCryptoSession* session = GetSlotCryptoSession(0);
  ASSERT_NE(session, nullptr);
  // The key is generated in the session of slot 0, which is why the device is expected to report
  // slot 0 after the import.
  CCryptoKey key = session->Key(CKeyProfile(KeyBase, DevZeph, id).Generate());
  ASSERT_NE(0u, key.GetHandle());
  // Importing the device came before its key existed, so the list and the count are emptied; an
  // entry found afterwards would come from the security import.
  ClearDevicesWithoutBaseKey();
  services_.withoutBaseKey = 0;
  state_.presenter.clear();
  ImportDomain();
  ASSERT_NE(CVpnDomain::FindByName("d"), nullptr) << ::testing::PrintToString(messageTexts());
  EXPECT_EQ(0, device->GetSlotNumber());
  // Equal handles show that the device took this very key, not just some key in the slot.
  EXPECT_EQ(key.GetHandle(), device->GetPrimaryBaseKey().GetHandle());
  EXPECT_FALSE(IsDeviceWithoutBaseKey(device));
  EXPECT_EQ(services_.withoutBaseKey, 0);
  // The test generated this key on the card, so it also removes it.
  session->Destroy(key);
}

}  // namespace
