#pragma once
// The folders and file names of the console's own working data, and the installation values in
// the registry. The program's folder is the home folder (tools' GetAppDrive() + GetAppDirectory());
// the per-user data folder (%APPDATA% of the system) is $NBX_APPDATA, else $XDG_DATA_HOME, else
// ~/.local/share, and none when NBX_APPDATA is set empty (or no default exists): every per-user path
// is then the empty text, and nothing is ever made at the file-system root in its place. The system
// temporary folder is $TMPDIR, else /tmp.
#include <cstdint>
#include <string>

// ---- base folders
// The per-user data folder, empty when there is none.
std::string GetUserDataFolder();
// The system temporary folder, without a trailing separator.
std::string GetSystemTempFolder();
// The program's folder (the home folder), without a trailing separator.
std::string GetProgramFolder();
// The program file's path as the system names it: the program's folder + "/nbx".
std::string GetProgramFilePath();

// ---- temporary and per-user folders (built only, not created)
void GetTempFolderPath(std::string& path);  // system temporary folder + "/VQtemp"
std::string GetCorvaneUserDirectory();
std::string GetNbxUserDirectory();
std::string GetYrtUserDirectory();
std::string GetUserTempDirectory();
std::string GetUserCrlDirectory();
std::string GetUserCaCertificatesDirectory();
std::string GetUserOcspCertificatesDirectory();
std::string GetUserPackagesDirectory();
std::string GetUserObjectsDirectory();
// The audit data folder, created when missing; empty (after message 61408 when it cannot be made).
std::string GetAuditDataDirectory();

// ---- the program's folders
// "<program folder>/Backup Files", created; false when it cannot be made.
bool CreateBackupFilesDirectory(std::string& path);
// "<backup folder>/Backup (<long date>).nbx" and ".nbxgrp"; false when the folder cannot be made.
bool GetDailyBackupPath(std::string& path);
bool GetDailyClientGroupsBackupPath(std::string& path);
// "<program folder>/Configuration"; always true.
bool GetConfigurationDirectory(std::string& path);
// "<configuration folder>/Backup (<long date> <time without seconds>).nbx", colons made blanks.
bool GetTimedBackupPath(std::string& path);
std::string GetZodKeysDirectory();

// The current local date in the user's form (flags 2: the long date, else the short one), a blank
// and the time without seconds.
std::string FormatCurrentDateTime(int dateFlags = 2);

// ---- installation values
// "Version" and "Pkcs11dllName" of the machine key "SOFTWARE\Corvane\Veldmark Domain Manager": false
// when the key is missing (text unchanged); else true with the value, or the empty text when the
// value is missing or longer than 63 characters.
bool GetInstalledVersion(std::string& text);
bool GetPkcs11LibraryName(std::string& text);
// The machine key of the personalisation program exists.
bool IsCalmerbyInstalled();
// Writes the user's value "ZRT keys" under "SOFTWARE\Corvane\Veldmark Calmerby\Installed" (the key
// must exist: it is not created); at most 255 characters are kept. False when not written.
bool SetZrtKeysInstalledValue(const std::string& text);
inline bool WriteCalmerbyInstalledZrtKeys(const std::string& text) { return SetZrtKeysInstalledValue(text); }

// 10.1.2.3 -> "010X001X002X003".
std::string FormatAddressForFileName(std::uint32_t address);
