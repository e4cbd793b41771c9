/*
 * Moves the application's settings between its fields and the "Settings" section of the user's
 * profile. LoadApplicationSettings fills the fields at once, while small savers write them back
 * group by group, so a change is kept just when its saver runs. The value names must match between
 * loader and saver. Window placement and colours are stored as comma-separated numbers, read back
 * by one shared parser, and are accepted only when complete. Nearly everything here needs the
 * application object and does nothing, or reports 0, without it.
 */
#include "app/settings.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/resource.h"
#include "model/slotnumber.h"
#include "platform/base/format.h"
#include "platform/registry/registry.h"
#include "platform/tools/tools.h"

namespace {

constexpr const char* kSettings = "Settings";

std::mutex g_workAreaLock;
std::function<bool(WindowRect&)> g_workArea;

int readInt(CQuendalApp& app, const char* name, int def) { return app.GetProfileInt(kSettings, name, def); }
void writeInt(CQuendalApp& app, const char* name, int value) { app.WriteProfileInt(kSettings, name, value); }

// Reads up to `count` comma-separated numbers (decimal signed, or hexadecimal of at most six
// digits); the count read.
int parseNumbers(const std::string& text, long* out, int count, bool hex) {
  // Stops at the first thing that does not fit and returns how many numbers were stored; the rest
  // of the output is left unset, so callers must check the count. In decimal, "12, 7,x" stores 12
  // and 7 and returns 2. Spaces are skipped before a number but not before a comma.
  const char* p = text.c_str();
  int n = 0;
  while (n < count) {
    if (n > 0) {
      if (*p != ',') break;
      ++p;
    }
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* start = p;
    long value = 0;
    if (hex) {
      int digits = 0;
      // A seventh digit is left unread, and the next round then finds no comma and stops.
      // "1234567" therefore gives the one number 0x123456.
      while (digits < 6 && std::isxdigit(static_cast<unsigned char>(*p))) {
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::toupper(*p) - 'A' + 10));
        ++p, ++digits;
      }
      if (digits == 0) break;
    } else {
      char* end = nullptr;
      value = std::strtol(p, &end, 10);
      // strtol leaves the end at the start when it finds no digits, which tells a missing number
      // from a real 0.
      if (end == start) break;
      p = end;
    }
    out[n++] = value;
  }
  return n;
}

}  // namespace

std::size_t GetReaderLimit(const char* name, std::size_t fallback) {
  const auto v = nbx::registry::getDword(nbx::registry::Root::CurrentUser,
                                         "Software\\Corvane\\Veldmark Domain Manager\\Settings", name);
  // A stored 0 is treated like a missing value, so a limit cannot be set to zero. The key is
  // written out in full, so this works before there is an application object.
  return v && *v ? *v : fallback;
}

// Each position matches the same index in m_TaskWindowLogPaths, and each text is the name of a
// stored value. Reordering one side alone would mix up the paths, and renaming an entry would lose
// the path already stored.
const char* const kTaskLogPathNames[20] = {
    "Update",        "UpdateAllWithNewKeys",   "Polling",       "GetVersion",      "ChangeSystemKeysAt",
    "ChangeBaseKeys", "YrtAudit",              "ZephSoftwareDownload", "ZephSoftwareApply", "Patchwell",
    "ZephRegister",  "HalvexRegister",         "MorlRegister",  "StartRestartSecureAdmin", "FrontEndUpdate",
    "ApplyRoutes",   "UpdateAt",               "UpdateOCSPCertificates", "UpdatePackages", "MultipleUpdate",
};

void LoadApplicationSettings() {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return;
  CQuendalApp& a = *app;
  a.m_bDisplayGlimmerbox[1] = readInt(a, "Display Glimmerbox", 1);
  a.m_bDisplayGlimmerbox[0] = a.m_bDisplayGlimmerbox[1];
  a.m_bClientsIpsecSupport = readInt(a, ConsoleText::text(IDS_CLIENTS_IPSEC_SUPPORT).c_str(), 0);
  a.m_bZodMode = readInt(a, "ZOD", 0);
  a.m_nLkc2MigrationMode = readInt(a, "Migration Mode LKC2", -1);
  a.m_bSecureAdmin = readInt(a, "Secure Admin", 0);
  a.m_bFullIpsecDr = readInt(a, "Full IPsec DR", 0);
  a.m_bCikMode = readInt(a, "CIK", 0);
  a.m_nCikMaxAttempts = readInt(a, "CIK max attempts", 1);
  // A stored 0 or negative number becomes 1 before it is passed on below, so at least one attempt
  // remains.
  if (a.m_nCikMaxAttempts < 1) a.m_nCikMaxAttempts = 1;
  a.m_bRegisterMode = readInt(a, "Register", 0);
  a.m_nRegisterMaxAttempts = readInt(a, "Register max attempts", 1);
  if (a.m_nRegisterMaxAttempts < 1) a.m_nRegisterMaxAttempts = 1;
  SetCikMaxAttempts(a.m_nCikMaxAttempts);
  SetRegisterMaxAttempts(a.m_nRegisterMaxAttempts);
  a.m_bCikAndRegisterControlled = readInt(a, "CIK and Register Controlled", 0);
  a.m_bCikAndRegisterControlledWhiteList = readInt(a, "CIK and Register Controlled White List", 0);
  // Set without reading the profile, so a stored value has no effect on it.
  a.m_bHideGuiXml = 1;
  a.m_bClassesNumberOptimization = readInt(a, "Classes Number Optimization", 1);
  a.m_bCollectOnlyInstalled = readInt(a, "Collect Only Installed", 0);
  a.m_bAlwaysCollectFromFile = readInt(a, "Always Collect From File", 1);
  a.m_bCommonCollectAnalyzisSelection = readInt(a, "Common Collect Analyzis Selection", 1);
  a.m_bBackgroundMonitorStartWhenActivity = readInt(a, "BackgroundMonitorStartWhenActivity", 1);
  std::string drive = nbx::tools::GetAppDrive();
  for (int i = 0; i < 20; ++i) a.m_TaskWindowLogPaths[i] = a.GetProfileString(kSettings, kTaskLogPathNames[i], drive);
}

// Returns from the function that uses it when there is no application, so it fits only functions
// returning void. It also declares two names and can stand once in a scope.
#define NBX_WITH_APP             \
  CQuendalApp* app = GetQuendalApp(); \
  if (!app) return;              \
  CQuendalApp& a = *app

void SaveDisplaySettings() {
  NBX_WITH_APP;
  // Writes the setting, not the value in use, so saving while the tips are suspended does not
  // store them as switched off.
  writeInt(a, "Display Glimmerbox", a.m_bDisplayGlimmerbox[1]);
  writeInt(a, ConsoleText::text(IDS_CLIENTS_IPSEC_SUPPORT).c_str(), a.m_bClientsIpsecSupport);
}
void SaveZodModeSetting() {
  NBX_WITH_APP;
  writeInt(a, "ZOD", a.m_bZodMode);
}
void SaveLkc2MigrationModeSetting() {
  NBX_WITH_APP;
  // The value -1 means no mode has been stored. It is not written, so the entry stays missing
  // until there is a real mode.
  if (a.m_nLkc2MigrationMode != -1) writeInt(a, "Migration Mode LKC2", a.m_nLkc2MigrationMode);
}
void SaveSecureAdminSetting() {
  NBX_WITH_APP;
  writeInt(a, "Secure Admin", a.m_bSecureAdmin);
}
void SaveFullIpsecDrSetting() {
  NBX_WITH_APP;
  writeInt(a, "Full IPsec DR", a.m_bFullIpsecDr);
}
void SaveCikSettings() {
  NBX_WITH_APP;
  writeInt(a, "CIK", a.m_bCikMode);
  writeInt(a, "CIK max attempts", a.m_nCikMaxAttempts);
}
void SaveRegisterSettings() {
  NBX_WITH_APP;
  writeInt(a, "Register", a.m_bRegisterMode);
  writeInt(a, "Register max attempts", a.m_nRegisterMaxAttempts);
}
void SaveCikAndRegisterControlSettings() {
  NBX_WITH_APP;
  writeInt(a, "CIK and Register Controlled", a.m_bCikAndRegisterControlled);
  writeInt(a, "CIK and Register Controlled White List", a.m_bCikAndRegisterControlledWhiteList);
}
void SaveHideGuiXmlSetting() {
  NBX_WITH_APP;
  writeInt(a, "Hide GUI XML", a.m_bHideGuiXml);
}
void SaveClassesNumberOptimizationSetting() {
  NBX_WITH_APP;
  writeInt(a, "Classes Number Optimization", a.m_bClassesNumberOptimization);
}
void SaveCollectSettings() {
  NBX_WITH_APP;
  writeInt(a, "Collect Only Installed", a.m_bCollectOnlyInstalled);
  writeInt(a, "Always Collect From File", a.m_bAlwaysCollectFromFile);
  writeInt(a, "Common Collect Analyzis Selection", a.m_bCommonCollectAnalyzisSelection);
}
void SaveBackgroundMonitorSetting() {
  NBX_WITH_APP;
  writeInt(a, "BackgroundMonitorStartWhenActivity", a.m_bBackgroundMonitorStartWhenActivity);
}
void SaveTaskLogPathSettings() {
  NBX_WITH_APP;
  for (int i = 0; i < 20; ++i) a.WriteProfileString(kSettings, kTaskLogPathNames[i], a.m_TaskWindowLogPaths[i]);
}

// Leaves out the migration mode, the collect settings, the task log paths, the window placement
// and the colours; those are stored just when their own savers are called.
void SaveExitSettings() {
  SaveDisplaySettings();
  SaveZodModeSetting();
  SaveSecureAdminSetting();
  SaveFullIpsecDrSetting();
  SaveCikSettings();
  SaveRegisterSettings();
  SaveCikAndRegisterControlSettings();
  SaveHideGuiXmlSetting();
  SaveClassesNumberOptimizationSetting();
  SaveBackgroundMonitorSetting();
}

int SaveWindowPlacementSetting(const WindowRect& r) {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return 0;
  return app->WriteProfileString(kSettings, ConsoleText::text(IDS_WINDOW_POSITION).c_str(),
                                 nbx::format("%ld,%ld,%ld,%ld", static_cast<long>(r.left), static_cast<long>(r.top),
                                             static_cast<long>(r.right), static_cast<long>(r.bottom)));
}

void SetWorkAreaSource(std::function<bool(WindowRect&)> source) {
  std::lock_guard<std::mutex> g(g_workAreaLock);
  g_workArea = std::move(source);
}

int LoadWindowPlacementSetting(WindowRect& rect) {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return 0;
  long v[4];
  // All four numbers are needed; with fewer, the caller's rectangle stays untouched.
  if (parseNumbers(app->GetProfileString(kSettings, ConsoleText::text(IDS_WINDOW_POSITION).c_str()), v, 4, false) < 4)
    return 0;
  WindowRect r{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  std::function<bool(WindowRect&)> source;
  {
    std::lock_guard<std::mutex> g(g_workAreaLock);
    // The function is copied under the lock and called after it is released, so it may itself call
    // SetWorkAreaSource without a deadlock.
    source = g_workArea;
  }
  WindowRect work;
  if (source && source(work)) {
    WindowRect in{std::max(r.left, work.left), std::max(r.top, work.top), std::min(r.right, work.right),
                  std::min(r.bottom, work.bottom)};
    if (in.left >= in.right || in.top >= in.bottom) in = WindowRect{};
    if (!(in == r)) {
      // Only the left and top edges move, so the window shrinks rather than shifts. With a work
      // area from 0,0 to 1920,1080, the stored -50,-10,800,600 becomes 0,0,800,600. A right or
      // bottom edge beyond the area is kept.
      if (in.top > r.top) r.top = in.top;
      if (in.left > r.left) r.left = in.left;
    }
  }
  rect = r;
  return 1;
}

int SaveColorSettings(const ColorSettings& colors) {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return 0;
  // The colours come into use at once, even if the write to the profile then fails.
  app->m_Colors = colors;
  const auto& c = colors.colors;
  // Six hexadecimal digits are what the reader takes per number. A colour above FFFFFF would print
  // seven, and the whole stored set would then be refused on loading.
  return app->WriteProfileString(kSettings, ConsoleText::text(IDS_COLORS).c_str(),
                                 nbx::format("%06X,%06X,%06X,%06X,%06X", c[0], c[1], c[2], c[3], c[4]));
}

// The sources are tried in a fixed order: profile, factory, in use. With the profile and factory
// flags both set, an incomplete stored list falls through to the factory colours. The factory
// branch cannot fail, so the colours in use are reached only without that flag.
int LoadColorSettings(ColorSettings& colors, int flags) {
  CQuendalApp* app = GetQuendalApp();
  if ((flags & kColorsFromProfile) && app) {
    long v[5];
    if (parseNumbers(app->GetProfileString(kSettings, ConsoleText::text(IDS_COLORS).c_str()), v, 5, true) == 5) {
      // Copied only after all five have been read, so a damaged entry does not leave a mixture of
      // old and new colours.
      for (int i = 0; i < 5; ++i) colors.colors[i] = static_cast<std::uint32_t>(v[i]);
      return 1;
    }
  }
  if (flags & kColorsFactory) {
    colors = ColorSettings{{0x0000FF, 0, 0, 0, 0}};
    return 1;
  }
  if ((flags & kColorsInUse) && app) {
    colors = app->m_Colors;
    return 1;
  }
  return 0;
}
