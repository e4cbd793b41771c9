// The application object, its program-wide objects, the "Special Behaviour" switches and the
// settings of the profile.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/accessors.h"
#include "app/quendalapp.h"
#include "app/settings.h"
#include "model/manager.h"
#include "model/slotnumber.h"
#include "platform/archive/archive.h"
#include "platform/archive/file.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/rq7300tools.h"

using nbx::registry::Root;

namespace {

// The settings tests write and read here, under CurrentUser. The middle parts spell out the
// m_pszRegistryKey and m_pszProfileName that a new CQuendalApp holds, as the first test checks, so
// this literal has to change with them.
constexpr const char* kSettingsKey = "SOFTWARE\\Corvane\\Veldmark Domain Manager\\Settings";

// GoogleTest builds this anew for each TEST_F. The scope is made from the presenter and so is
// declared after it: members are destroyed in reverse order, and the scope ends while its
// presenter still exists.
struct AppTest : ::testing::Test {
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
};

// Counts deleter calls. A static member is reachable from a lambda that captures nothing, but it
// outlasts the test, so the test sets it to 0 before it begins.
struct Counted {
  static inline int deleted = 0;
};

// The inner block bounds the object's life: the pointer is null before it, the object's address
// within it and null again after it. The values checked are the constructor's, before any settings
// are loaded.
TEST_F(AppTest, OneObjectReachedThroughItsPointer) {
  EXPECT_EQ(GetQuendalApp(), nullptr);
  {
    CQuendalApp app;
    EXPECT_EQ(GetQuendalApp(), &app);
    EXPECT_EQ(app.m_nLkc2MigrationMode, -1);
    EXPECT_EQ(app.m_bClassesNumberOptimization, 1);
    EXPECT_EQ(app.m_bConfigurationReady, 1);
    EXPECT_EQ(app.m_bDisplayGlimmerbox[0], 1);
    EXPECT_EQ(app.m_bDisplayGlimmerbox[1], 1);
    // Loading the settings changes this one: after LoadApplicationSettings on an empty profile it
    // is 1.
    EXPECT_EQ(app.m_bHideGuiXml, 0);
    EXPECT_EQ(app.m_pszRegistryKey, "Corvane");
    EXPECT_EQ(app.m_pszProfileName, "Veldmark Domain Manager");
  }
  EXPECT_EQ(GetQuendalApp(), nullptr);
}

// Destroys one object with nothing filled in and one with a few members set by hand. The expected
// count of 2 comes from the two members given a counting deleter, the KIPA store and the
// processing dialog.
TEST_F(AppTest, TheDestructorReleasesOnlyWhatWasMade) {
  Counted::deleted = 0;
  {
    CQuendalApp app;  // nothing of the start-up reached
  }
  {
    CQuendalApp app;
    // An int takes the place of the store, so no real one has to be built. The deleter casts back
    // to int before the delete, because deleting through CKipaKeyStore* would treat the int as an
    // object it is not.
    app.m_pKipacStore.reset(reinterpret_cast<CKipaKeyStore*>(new int(1)),
                            [](CKipaKeyStore* p) { delete reinterpret_cast<int*>(p), ++Counted::deleted; });
    app.m_pProcessingDialog.reset(reinterpret_cast<CProcessingDialog*>(new int(2)),
                                  [](CProcessingDialog* p) { delete reinterpret_cast<int*>(p), ++Counted::deleted; });
    app.m_pZodMutex = new CMutex;
    app.m_hThreadsMutex = nbx::win::CreateMutex(nullptr, 0, nullptr);
    app.m_ProfileList.push_back(new CProfile);
  }
  EXPECT_EQ(Counted::deleted, 2);
}

// Four comparisons: two empty lists are equal; r1,r2 against r2,r1 differ though they hold the
// same records; r1,r2 against r1 alone differ by length; once r2 is added at the end, they match.
TEST(QosRules, EqualityIsByPositionAndBytes) {
  CQOSRulesList a, b;
  EXPECT_TRUE(a.IsEqual(b));
  QoSRule r1, r2;
  r2.protocol = 1;
  r2.destinationPortLow = r2.destinationPortHigh = 80;
  a.AddTail(r1), a.AddTail(r2);
  b.AddTail(r2), b.AddTail(r1);
  EXPECT_FALSE(a.IsEqual(b));
  b.RemoveAll();
  b.AddTail(r1);
  EXPECT_FALSE(a.IsEqual(b));
  b.AddTail(r2);
  EXPECT_TRUE(a.IsEqual(b));
}

// Fixes the stored layout, which existing files depend on: a two-byte count, low byte first, then
// 40 raw bytes for each rule. A field added to QoSRule or moved within it would break these
// offsets.
TEST(QosRules, StoredAsACountAndRawRecords) {
  CQOSRulesList rules;
  QoSRule r;
  r.sourceAddress = 0x0A000001;
  r.dscp = 46;
  rules.AddTail(r);
  rules.AddTail(QoSRule{});
  nbx::archive::MemoryFile file;
  {
    nbx::archive::Archive ar(file, nbx::archive::Archive::store);
    rules.Serialize(ar);
    // Closed, and then destroyed at the end of the block, before the file's size and bytes are
    // examined.
    ar.Close();
  }
  // Two rules make 2 + 2 * 40 = 82 bytes. ASSERT ends the test on another size, before the raw
  // indexing below could read past the data.
  ASSERT_EQ(file.Size(), 2u + 2 * 40);
  const std::uint8_t* d = file.Data();
  EXPECT_EQ(d[0], 2);
  EXPECT_EQ(d[1], 0);
  EXPECT_EQ(d[2], 0x01);  // the source address, little-endian
  EXPECT_EQ(d[5], 0x0A);
  EXPECT_EQ(d[6], 0xFF);  // the source mask: none
  // The first record starts at byte 2 and dscp lies 36 bytes into it, so the 46 is found at byte
  // 38.
  EXPECT_EQ(d[2 + 36], 46);
  nbx::archive::MemoryFile in(d, file.Size());
  nbx::archive::Archive ar(in, nbx::archive::Archive::load);
  CQOSRulesList back;
  // A rule already in the list before loading: Serialize has to replace it, since keeping it would
  // give three rules and fail the comparison.
  back.AddTail(QoSRule{});
  back.Serialize(ar);
  EXPECT_TRUE(back.IsEqual(rules));
}

// A switch is on for Y or YES in any mix of case tried here, and the whole text must match: "yes "
// with its trailing space is off. One application object serves all the cases, so going from "y"
// to "1" also shows that a new reading clears a switch set earlier.
TEST_F(AppTest, SpecialBehaviourSwitchesAreYOrYes) {
  CQuendalApp app;
  std::string key = "SOFTWARE\\Corvane\\Veldmark Domain Manager\\Special Behaviour";
  struct Case {
    const char* value;
    int on;
  } cases[] = {{"Y", 1}, {"YES", 1}, {"Yes", 1}, {"y", 1}, {"1", 0}, {"true", 0}, {"", 0}, {"yes ", 0}};
  for (const auto& c : cases) {
    nbx::registry::setString(Root::LocalMachine, key, "ActiveProbePoints", c.value);
    nbx::registry::setString(Root::LocalMachine, key, "Zeph3PromiscuousEnabled", c.value);
    ReadSpecialBehaviour(app);
    EXPECT_EQ(app.m_bActiveProbePoints, c.on) << '"' << c.value << '"';
    EXPECT_EQ(IsZeph3PromiscuousEnabled(), c.on) << '"' << c.value << '"';
    EXPECT_EQ(app.m_bNoMaxClassControl, 0);
  }
  // In the user's key they count for nothing.
  nbx::registry::deleteKey(Root::LocalMachine, key);
  nbx::registry::setString(Root::CurrentUser, key, "NoMaxClassControl", "yes");
  ReadSpecialBehaviour(app);
  EXPECT_EQ(app.m_bNoMaxClassControl, 0);
}

// Samples across the table tie each name to its index, so a name inserted or removed before one of
// them shows up as a shift.
TEST_F(AppTest, TypeNamesFromTheStringTable) {
  CQuendalApp app;
  LoadTypeNames(app);
  EXPECT_EQ(app.m_TypeNames[0], "Manager");
  EXPECT_EQ(app.m_TypeNames[8], "MORL3");
  EXPECT_EQ(app.m_TypeNames[9], "Halvex");
  EXPECT_EQ(app.m_TypeNames[16], "QUILC");
  EXPECT_EQ(app.m_TypeNames[24], "OCSP");
}

// ---- settings

TEST_F(AppTest, SettingsDefaultsOnAnEmptyProfile) {
  CQuendalApp app;
  LoadApplicationSettings();
  EXPECT_EQ(app.m_bDisplayGlimmerbox[0], 1);
  EXPECT_EQ(app.m_bDisplayGlimmerbox[1], 1);
  EXPECT_EQ(app.m_nLkc2MigrationMode, -1);
  EXPECT_EQ(app.m_nCikMaxAttempts, 1);
  EXPECT_EQ(app.m_nRegisterMaxAttempts, 1);
  EXPECT_EQ(app.m_bHideGuiXml, 1);
  EXPECT_EQ(app.m_bClassesNumberOptimization, 1);
  EXPECT_EQ(app.m_bCollectOnlyInstalled, 0);
  EXPECT_EQ(app.m_bAlwaysCollectFromFile, 1);
  EXPECT_EQ(app.m_bCommonCollectAnalyzisSelection, 1);
  EXPECT_EQ(app.m_bBackgroundMonitorStartWhenActivity, 1);
  // Covers indexes 0 to 19. Index 20 also exists; the round-trip test below sets it and finds no
  // SNAT value in the profile.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(app.m_TaskWindowLogPaths[i], "") << "the program's drive";
  SaveExitSettings();
  // The exit writes its savers' values, never the LKC2 mode while it is -1, nor the collect
  // options, the colours, the window or the log paths.
  auto names = nbx::registry::valueNames(Root::CurrentUser, kSettingsKey);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Migration Mode LKC2"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Collect Only Installed"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Update"), 0);
  EXPECT_EQ(nbx::registry::getInt(Root::CurrentUser, kSettingsKey, "Hide GUI XML"), 1);
  EXPECT_EQ(nbx::registry::getInt(Root::CurrentUser, kSettingsKey, "Clients IPSEC Support"), 0);
  // The total catches a saver that starts or stops writing a value, even one not named above. It
  // has to change along with the savers.
  EXPECT_EQ(names.size(), 14u);
}

// The attempts that the settings give are those every device record starts with.
TEST_F(AppTest, AttemptSettingsReachTheDeviceRecords) {
  nbx::registry::setInt(Root::CurrentUser, kSettingsKey, "CIK max attempts", 7);
  nbx::registry::setInt(Root::CurrentUser, kSettingsKey, "Register max attempts", 4);
  CQuendalApp app;
  LoadApplicationSettings();
  EXPECT_EQ(7, GetCikMaxAttempts());
  EXPECT_EQ(4, GetRegisterMaxAttempts());
  // The least that makes CSlotNumber concrete: the overrides give fixed answers and no owner. The
  // record is built after the settings are loaded, so its attempts are 7 and 4.
  struct Record : CSlotNumber {
    int GetOwnerListKind() const override { return 1; }
    std::string GetOwnerName() const override { return "d"; }
    std::string GetOwnerSerialNumber() const override { return ""; }
    std::uint32_t GetOwnerMainAddress() const override { return 0; }
    CVpnObject* GetOwner() override { return nullptr; }
  } record;
  EXPECT_EQ(7, record.GetCikAttempts());
  EXPECT_EQ(4, record.GetRegisterAttempts());
  // Back to 1, the value an empty profile gives, so that 7 and 4 do not carry over into later
  // tests.
  SetCikMaxAttempts(1);
  SetRegisterMaxAttempts(1);
}

// Three stages: values put straight into the profile are loaded, members are changed and written
// by the individual savers, and a second load shows what was really stored.
TEST_F(AppTest, SettingsRoundTripWithTheirEdgeCases) {
  auto set = [](const char* name, int v) { nbx::registry::setInt(Root::CurrentUser, kSettingsKey, name, v); };
  set("CIK max attempts", 0);
  set("Register max attempts", -4);
  set("Hide GUI XML", 0);
  set("ZOD", 1);
  set("Display Glimmerbox", 0);
  set("Classes Number Optimization", 0);
  nbx::registry::setString(Root::CurrentUser, kSettingsKey, "UpdateAllWithNewKeys", "/logs/new keys");
  CQuendalApp app;
  LoadApplicationSettings();
  // Attempt counts below 1 are raised on loading: the stored 0 and -4 both come back as 1.
  EXPECT_EQ(app.m_nCikMaxAttempts, 1);
  EXPECT_EQ(app.m_nRegisterMaxAttempts, 1);
  // The profile holds 0 here, yet loading gives 1, just as it does with no value stored.
  EXPECT_EQ(app.m_bHideGuiXml, 1);
  EXPECT_EQ(app.m_bZodMode, 1);
  EXPECT_EQ(IsZodModeOn(), 1);
  EXPECT_EQ(app.m_bDisplayGlimmerbox[0], 0);
  EXPECT_EQ(app.m_bClassesNumberOptimization, 0);
  EXPECT_EQ(app.m_TaskWindowLogPaths[1], "/logs/new keys");

  app.m_nCikMaxAttempts = 50;
  app.m_bCikMode = 1;
  app.m_nLkc2MigrationMode = 0;
  app.m_bDisplayGlimmerbox[0] = 1;  // the current display only: the saved value is written
  app.m_TaskWindowLogPaths[13] = "/logs/secure admin";
  app.m_TaskWindowLogPaths[14] = "/logs/front end";
  app.m_TaskWindowLogPaths[20] = "/logs/snat";
  SaveCikSettings();
  SaveLkc2MigrationModeSetting();
  SaveDisplaySettings();
  SaveTaskLogPathSettings();
  app.m_nLkc2MigrationMode = -1;
  SaveLkc2MigrationModeSetting();  // -1 leaves the stored value

  LoadApplicationSettings();
  EXPECT_EQ(app.m_nCikMaxAttempts, 50);
  EXPECT_EQ(app.m_bCikMode, 1);
  // The first save stored 0 and the second, made with -1 in memory, wrote nothing, so loading
  // replaces the -1 with 0.
  EXPECT_EQ(app.m_nLkc2MigrationMode, 0);
  // Element 1 is the saved value. It was loaded as 0, and setting element 0 to 1 did not alter it,
  // so 0 is what was written and read back.
  EXPECT_EQ(app.m_bDisplayGlimmerbox[1], 0);
  EXPECT_EQ(app.m_TaskWindowLogPaths[1], "/logs/new keys");
  EXPECT_EQ(app.m_TaskWindowLogPaths[13], "/logs/secure admin");
  EXPECT_EQ(app.m_TaskWindowLogPaths[14], "/logs/front end");
  EXPECT_EQ(nbx::registry::getString(Root::CurrentUser, kSettingsKey, "StartRestartSecureAdmin"), "/logs/secure admin");
  auto names = nbx::registry::valueNames(Root::CurrentUser, kSettingsKey);
  for (const auto& n : names) EXPECT_EQ(n.find("SNAT"), std::string::npos) << n;
}

// The flags name the sources a load may use. With nothing stored, the profile gives no colours and
// the factory ones answer; the result is 0 when no permitted source has a usable value.
TEST_F(AppTest, ColorsAreStoredAsSixHexDigitGroups) {
  CQuendalApp app;
  ColorSettings c;
  ASSERT_EQ(LoadColorSettings(c, kColorsFromProfile | kColorsFactory), 1);
  EXPECT_EQ(c.colors[0], 0xFFu);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(c.colors[i], 0u);
  EXPECT_NE(SaveColorSettings(c), 0);
  EXPECT_EQ(nbx::registry::getString(Root::CurrentUser, kSettingsKey, "Colors"), "0000FF,000000,000000,000000,000000");
  // Filled with 1s, which differ from every stored colour, so a match can come only from the
  // profile.
  ColorSettings back{{1, 1, 1, 1, 1}};
  EXPECT_EQ(LoadColorSettings(back, kColorsFromProfile), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(back.colors[i], c.colors[i]);

  ColorSettings mine{{0x123456, 0xABCDEF, 0x00FF00, 0x0000FF, 0xFF0000}};
  SaveColorSettings(mine);
  // Saving also puts the colours in use, with no load between. Levels 1 to 3 share the first
  // colour and each higher level takes the next, so level 4 gives index 1 and level 7 index 4.
  // Levels outside 1 to 7 give 0.
  EXPECT_EQ(app.SecurityLevelColor(1), 0x123456u);
  EXPECT_EQ(app.SecurityLevelColor(3), 0x123456u);
  EXPECT_EQ(app.SecurityLevelColor(4), 0xABCDEFu);
  EXPECT_EQ(app.SecurityLevelColor(7), 0xFF0000u);
  EXPECT_EQ(app.SecurityLevelColor(0), 0u);
  EXPECT_EQ(app.SecurityLevelColor(8), 0u);

  // A bad profile value falls back to the flags that follow.
  nbx::registry::setString(Root::CurrentUser, kSettingsKey, "Colors", "0000FF,zz,0,0,0");
  ColorSettings fallback;
  EXPECT_EQ(LoadColorSettings(fallback, kColorsFromProfile | kColorsInUse), 1);
  // The group "zz" spoils the whole stored value, so all the colours come from those in use, saved
  // above as mine; hence 0xABCDEF at index 1.
  EXPECT_EQ(fallback.colors[1], 0xABCDEFu);
  EXPECT_EQ(LoadColorSettings(fallback, kColorsFromProfile), 0);
  nbx::registry::setString(Root::CurrentUser, kSettingsKey, "Colors", "1234567,0,0,0,0");
  EXPECT_EQ(LoadColorSettings(fallback, kColorsFromProfile), 0) << "at most six digits a group";
}

TEST_F(AppTest, WindowPositionKeepsTopAndLeftInsideTheWorkArea) {
  CQuendalApp app;
  WindowRect r{1, 2, 3, 4};
  EXPECT_EQ(LoadWindowPlacementSetting(r), 0);
  nbx::registry::setString(Root::CurrentUser, kSettingsKey, "Window Position", "10,20,30");
  EXPECT_EQ(LoadWindowPlacementSetting(r), 0);
  // Three numbers are not a rectangle: the load answers 0 and leaves the caller's values as they
  // were, so a caller can preset its own default.
  EXPECT_EQ(r, (WindowRect{1, 2, 3, 4}));

  // Gives the tests a fixed work area in place of the real screen's, so the expected rectangles do
  // not depend on the machine.
  SetWorkAreaSource([](WindowRect& w) {
    w = {0, 0, 1920, 1040};
    return true;
  });
  struct Case {
    WindowRect saved, loaded;
  } cases[] = {
      {{100, 100, 800, 600}, {100, 100, 800, 600}},
      {{-50, -30, 800, 600}, {0, 0, 800, 600}},       // above and left: moved in, smaller
      {{1500, 900, 2500, 1400}, {1500, 900, 2500, 1400}},  // below and right: unchanged
      {{-3000, -3000, -2000, -2000}, {0, 0, -2000, -2000}},
  };
  // Only left and top are moved; right and bottom stay. A saved {-50, -30, 800, 600} thus returns
  // as {0, 0, 800, 600}, its width down from 850 to 800 and its height from 630 to 600.
  for (const auto& c : cases) {
    ASSERT_NE(SaveWindowPlacementSetting(c.saved), 0);
    WindowRect got;
    ASSERT_EQ(LoadWindowPlacementSetting(got), 1);
    EXPECT_EQ(got, c.loaded) << c.saved.left << "," << c.saved.top;
  }
  // The text holds the last case as it was given: the correction is made on loading, not on
  // saving.
  EXPECT_EQ(nbx::registry::getString(Root::CurrentUser, kSettingsKey, "Window Position"), "-3000,-3000,-2000,-2000");
  // With no source the load has no work area to correct against, so the same stored text now
  // returns unchanged.
  SetWorkAreaSource(nullptr);
  WindowRect raw;
  EXPECT_EQ(LoadWindowPlacementSetting(raw), 1);
  EXPECT_EQ(raw, (WindowRect{-3000, -3000, -2000, -2000}));
}

// With no application object the accessors still answer, with neutral values. GetLkc2MigrationMode
// has to return a valid pointer even then, as it is dereferenced here, and setting the
// new-configuration mode has no effect.
TEST_F(AppTest, AccessorsWithoutTheObject) {
  EXPECT_EQ(GetQuendalApp(), nullptr);
  EXPECT_EQ(GetAppDocument(), nullptr);
  EXPECT_EQ(GetCurrentUserLogin(), "");
  EXPECT_EQ(IsZodMode(), 0);
  EXPECT_EQ(*GetLkc2MigrationMode(), -1);
  EXPECT_EQ(IsBackgroundOperationRunning(), 0);
  EXPECT_EQ(GetDocumentPath(), "");
  SetNewConfigurationMode(1);
  EXPECT_EQ(IsNewConfigurationMode(), 0);
}

TEST_F(AppTest, FlagsAndTables) {
  CQuendalApp app;
  MarkConfigurationLoading();
  EXPECT_EQ(app.m_bConfigurationReady, 0);
  MarkConfigurationReady();
  EXPECT_EQ(app.m_bConfigurationReady, 1);
  SetBackgroundOperation(2, 1);
  EXPECT_EQ(IsBackgroundOperationRunning(), 1);
  SetBackgroundOperation(2, 0);
  // An operation number outside the table is ignored: with operation 2 cleared, nothing counts as
  // running.
  SetBackgroundOperation(7, 1);
  EXPECT_EQ(IsBackgroundOperationRunning(), 0);
  int token[17];
  for (int i = 0; i < 17; ++i) token[i] = i * 3;
  SetZodTokenKeysState(token);
  int out[17] = {};
  GetZodKeyPoolFlagsLkc4(out);
  // The last of the 17 entries, 16 * 3 = 48, shows that the state set above reaches the end of the
  // caller's array.
  EXPECT_EQ(out[16], 48);
  // Slots run from 0 to 3. Writes to -1 and 4 are dropped, and reading those slots gives 0.
  app.SetSlotManagerKey(2, 77);
  app.SetSlotManagerKey(-1, 5);
  app.SetSlotManagerKey(4, 5);
  EXPECT_EQ(app.SlotManagerKey(2), 77u);
  EXPECT_EQ(app.SlotManagerKey(-1), 0u);
  EXPECT_EQ(app.SlotManagerKey(4), 0u);
  EXPECT_EQ(app.SlotCryptoSession(-1), nullptr);
  app.m_SystemInfo.dwNumberOfProcessors = 64;
  // The thread count stays between 1 and 12: 64 processors give 12, and a reported 0 still gives
  // 1.
  EXPECT_EQ(app.MaxParallelThreads(), 12);
  app.m_SystemInfo.dwNumberOfProcessors = 0;
  EXPECT_EQ(app.MaxParallelThreads(), 1);
  // Writes the value to the profile at once, without waiting for SaveExitSettings.
  SetClientsIpsecSupport();
  EXPECT_EQ(nbx::registry::getInt(Root::CurrentUser, kSettingsKey, "Clients IPSEC Support"), 1);
}

// The third argument of Create decides the answer: the manager made with 0 does not count, the one
// made with 1 does. Both are deleted under the opening flag, as ReleaseStartupFrame does with a
// document's contents, and the flag is then cleared.
TEST_F(AppTest, SecurizedManagers) {
  CQuendalApp app;
  EXPECT_EQ(HasSecurizedManager(), 0);
  auto* plain = CVpnSubManager::Create("sub-1", 0x0A000001, 0);
  EXPECT_EQ(HasSecurizedManager(), 0);
  auto* secured = CVpnSubManager::Create("sub-2", 0x0A000002, 1);
  EXPECT_EQ(HasSecurizedManager(), 1);
  SetOpeningDocument(1);
  delete secured;
  delete plain;
  SetOpeningDocument(0);
  EXPECT_EQ(HasSecurizedManager(), 0);
}

// The model's free functions ask the current host. The default host answers until a CQuendalApp is
// built; the application's own host then takes over until the object is destroyed.
TEST_F(AppTest, TheModelAsksTheApplication) {
  EXPECT_EQ(GetSecurityLevelColor(1), 0xFFu) << "the default host's factory colours";
  {
    CQuendalApp app;
    EXPECT_EQ(&modelHost(), &app.m_modelHost);
    SetOpeningDocument(1);
    EXPECT_EQ(app.m_bOpeningDocument, 1);
    EXPECT_EQ(IsOpeningDocument(), 1);
    MarkConfigurationLoading();
    EXPECT_EQ(IsConfigurationNotReady(), 1);
    MarkConfigurationReady();
    EXPECT_EQ(IsConfigurationNotReady(), 0);
    SetApplicationClosing(1);
    EXPECT_EQ(IsApplicationClosing(), 1);
    app.m_CmdInfo.ParseCommandLine({"-install"});
    EXPECT_EQ(IsSetupRun(), 1);
    SetCardReady(1);
    EXPECT_EQ(IsCardReady(), 1);
    app.m_bFullIpsecDr = 1;
    EXPECT_EQ(IsFullIPsecDRMode(), 1);
    app.m_SystemInfo.dwNumberOfProcessors = 20;
    EXPECT_EQ(GetMaxParallelThreads(), 12);
    ColorSettings c{{0x0000FF, 0x00FF00, 0xFF0000, 0x111111, 0x222222}};
    SaveColorSettings(c);
    EXPECT_EQ(GetSecurityLevelColor(2), 0x0000FFu);
    EXPECT_EQ(GetSecurityLevelColor(6), 0x111111u);
    app.m_ServicesByPort[80] = "http";
    EXPECT_EQ(GetServicesTable().at(80), "http");
    app.m_RegisterDatabase[0x0A000001] = "SN-1";
    EXPECT_EQ(modelHost().registeredSerial(0x0A000001), "SN-1");

    // Sessions and keys: the pointers only (no card here), never deleted by the object.
    int lkc2[2], lkc4;
    // Addresses of local ints serve as distinct session pointers. They are compared but not
    // dereferenced, so no session function may be called on them.
    auto* s0 = reinterpret_cast<CCryptoSession*>(&lkc2[0]);
    auto* s1 = reinterpret_cast<CCryptoSession*>(&lkc2[1]);
    app.m_pSlotSessions[0].reset(s0);
    app.m_pSlotSessions[1].reset(s1);
    EXPECT_EQ(GetSlotCryptoSession(1), s1);
    EXPECT_EQ(GetSlotCryptoSession(-1), nullptr);
    EXPECT_EQ(GetSlotCryptoSession(4), nullptr);
    app.m_pQorvSession.reset(reinterpret_cast<CCryptoSession*>(&lkc4));
    // While m_pQorvSession is set it answers for whatever slot is asked, even -1 and 9, ahead of
    // the two slot sessions still in place.
    for (int slot : {-1, 0, 3, 9}) EXPECT_EQ(GetSlotCryptoSession(slot), app.m_pQorvSession.get()) << slot;
    // The ints go out of scope before app does, so the pointers are cleared here and the
    // destructor finds none left over.
    app.m_pQorvSession.reset();
    for (auto& s : app.m_pSlotSessions) s.reset();
    app.SetSlotManagerKey(1, 0x42);
    CCryptoKey key;
    GetSlotManagerKey(key, 1);
    EXPECT_EQ(key.GetHandle(), 0x42u);
    app.m_ClientPasswordKey = CCryptoKey(0x43);
    // The same key object is used again, so this call has to replace the handle 0x42 with 0x43.
    GetClientPasswordKey(key);
    EXPECT_EQ(key.GetHandle(), 0x43u);
  }
  EXPECT_EQ(&modelHost(), &defaultModelHost());
  // The flag was set to 1 above and not cleared; the answer is 0 because it went with the
  // application object.
  EXPECT_EQ(IsOpeningDocument(), 0);
}

}  // namespace
