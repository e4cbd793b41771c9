#pragma once
// The installed state of the key media: the registry values of the application's "Installed"
// section ("ZOD application keys", "ZOD perso keys": the identifications of the installed ZOD and
// ZRT key CD-ROMs), the check that every card session holds the ZRT key set, the ZOD key and
// per-user folders, the ZRT Keys working folder, the key file reader and the ZOD install history
// "cecinstall.hst" (one line per installed ZOD key CD-ROM: identification, " %%installDate%% ",
// date). Qt-free.
#include <string>
#include <vector>

#include "kelvet/buffer.h"

inline constexpr const char* kZodApplicationKeysValue = "ZOD application keys";
inline constexpr const char* kZodPersoKeysValue = "ZOD perso keys";

// The "Installed" value (empty when missing), and its replacement; false when it cannot be written.
std::string GetInstalledValue(const char* name);
bool SetInstalledValue(const char* name, const std::string& value);

// TRUE when "ZOD application keys" is not empty; no message.
int CheckZodApplicationKeysInstalled(std::string& identification);
// Clears the application's ZRT keys flag; with "ZOD perso keys" set, fills the ZRT key handle table
// (CQuendalApp::m_ZodKeys, one row per crypto session, EZrtKeyHandle columns) slot by slot and sets
// the flag when every slot holds the set: each pair's private key and the six secrets, and on LKC2
// the two public keys too. The first slot that lacks one ends the check (later rows stay as they
// were). A card error shows "Local cryptography error." and answers FALSE. `identification` gets
// the value in every case.
int CheckZodPersoKeysInstalled(std::string& identification);

// The ZOD Keys folder, then its type folders (and on LKC4 their "Session" and "Token" folders);
// FALSE after 61408 at the first that cannot be made.
int CreateZodKeysDirectories();
// The per-user data folders (an empty path passes); FALSE after 61408 at the first that cannot be
// made.
int CreateUserDirectories();

// The ZRT Keys working folder beside the program, and whether it exists as a folder.
std::string GetZrtKeysDirectory();
int ZrtKeysDirectoryExists();
// Creates the working folder owner-only; FALSE after 61408.
int CreateZrtKeysDirectory();

// The file's bytes; empty after 62214 (missing) or 62215 (cannot be opened or read: not a regular
// file, a link, or past MaxKeyFileSize).
CBuffer ReadKeyFile(const std::string& path);

// "<common data folder>/ZOD Install History/cecinstall.hst"; empty after 61408 when the folder
// cannot be made.
std::string GetZodInstallHistoryPath();
// The history's entries, empty lines left out, each trimmed; FALSE after 62228 when the file can
// be neither opened nor created, or is not a regular file, or is past MaxStoreFileSize.
int ReadZodInstallHistory(std::vector<std::string>& entries);
// 1 when no entry contains the identification (a substring match; a blank identification is in
// none), 0 when one does (`date` gets the text after its "%%installDate%%", trimmed), -1 when the
// history cannot be read (62228 shown).
int CheckZodInstallHistory(const std::string& identification, std::string& date);
// Appends an entry dated now (the whole file replaced at once), under the history's lock that every
// writer takes (".cecinstall.hst.lock" beside it, waited for a few seconds at most); TRUE when
// written.
int AddZodInstallHistoryEntry(const std::string& identification, std::string& date);
// The entries of a history file's text (the fuzz target's way in).
std::vector<std::string> ParseZodInstallHistory(const std::string& text);
// The first line of a text, its line end (LF or CR LF) left out.
std::string FirstLine(const std::string& text);
// An identification that is empty or only blanks names no CD-ROM.
bool IsBlankIdentification(const std::string& identification);
