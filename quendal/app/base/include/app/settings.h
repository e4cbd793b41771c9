#pragma once
// The console's options kept from one run to the next in the section "Settings" of the
// application's profile (the user's key "SOFTWARE\Corvane\Veldmark Domain Manager\Settings"): one
// loader for every option and the task-list log paths, one saver per option or group, the main
// window's rectangle and the five colours of the security policies.
#include <cstddef>
#include <cstdint>
#include <functional>

// A colour is 0x00BBGGRR. Order: Forward, Transport DES3, Transport AES, Tunnel DES3, Tunnel AES.
struct ColorSettings {
  std::uint32_t colors[5] = {};
};
enum : int { kColorsFromProfile = 1, kColorsFactory = 2, kColorsInUse = 4 };

// A rectangle in screen coordinates.
struct WindowRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const WindowRect&) const = default;
};

// The limits of the readers of outside files, far above any real file: DWORDs of the user's key
// "Software\Corvane\Veldmark Domain Manager\Settings", bytes; unset or 0, the default.
std::size_t GetReaderLimit(const char* name, std::size_t fallback);
// The stores: CA, OCSP and CRL stores, "Packages.dat", the packages' parameter files, the ZOD
// install history, the KIPA stores.
inline std::size_t MaxStoreFileSize() { return GetReaderLimit("MaxStoreFileSize", std::size_t{64} << 20); }
// Key files, and the files copied from a key CD-ROM.
inline std::size_t MaxKeyFileSize() { return GetReaderLimit("MaxKeyFileSize", std::size_t{16} << 20); }
// The identification line of a key CD-ROM.
inline std::size_t MaxIdentificationLength() { return GetReaderLimit("MaxIdentificationLength", 4096); }

void LoadApplicationSettings();
void SaveDisplaySettings();
void SaveZodModeSetting();
void SaveLkc2MigrationModeSetting();
void SaveSecureAdminSetting();
void SaveFullIpsecDrSetting();
void SaveCikSettings();
void SaveRegisterSettings();
void SaveCikAndRegisterControlSettings();
void SaveHideGuiXmlSetting();
void SaveClassesNumberOptimizationSetting();
void SaveCollectSettings();
void SaveBackgroundMonitorSetting();
void SaveTaskLogPathSettings();
// The savers that run at the program's exit, in their order.
void SaveExitSettings();

// "Window Position": non-zero when written.
int SaveWindowPlacementSetting(const WindowRect& rect);
// 1 with the rectangle when the value holds four integers (its top and left moved into the work
// area when it leaves it there), else 0 with the rectangle unchanged.
int LoadWindowPlacementSetting(WindowRect& rect);
// The work area (the desktop without the task bar) as the user interface reports it; without a
// source (no screen) the rectangle is taken as it is stored.
void SetWorkAreaSource(std::function<bool(WindowRect&)> source);

// Makes the colours current and writes "Colors"; non-zero when written.
int SaveColorSettings(const ColorSettings& colors);
// Fills the record from the profile, the factory defaults or the colours in use, tried in that
// order among the flags given; 1 when filled, else 0.
int LoadColorSettings(ColorSettings& colors, int flags);

// The names of the twenty task-list log paths in the profile, in their order.
extern const char* const kTaskLogPathNames[20];
inline constexpr int kTaskWindowLogPathCount = 21;  // the twenty-first (SNAT by DSCP) is never saved
