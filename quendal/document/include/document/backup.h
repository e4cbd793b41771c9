#pragma once
// The manager backup: the card keys the topology depends on saved into key files per card slot and
// packed into a keys archive (".mkb"), restored from such an archive or from a smart-card base-key
// archive (".sck"); the full backup (".mkfb") of the keys, the users and profiles, the program's
// folders and the serial lists; the document's bindings to the key handles after a restore. The
// operations run on a worker thread and report their failures with message boxes themselves.
#include <list>
#include <string>

#include "platform/win/win.h"

struct CkObjectId;
using CkObjectIdList = std::list<CkObjectId>;

namespace nbx::backup {
inline constexpr const char* kKeyFileWord = "mktb";
inline constexpr const char* kSmartCardKeyFileWord = "sckt";
}  // namespace nbx::backup

// "û", "é", "è" and "ê" become "u" and "e": whole characters in a UTF-8 text, the bytes 0xFB, 0xE9,
// 0xE8 and 0xEA in a Windows-1252 one. Upper-case letters stay.
std::string FoldAccentedLetters(const std::string& text);

// The path with "_slot_<slot>" put before the dot that precedes the first `word` ("Keys.mktb",
// slot 1: "Keys_slot_1.mktb"); the path unchanged when the word is not preceded by a dot.
std::string GetSlotKeyFileName(const std::string& path, int slot, const std::string& word = nbx::backup::kKeyFileWord);
// The decimal number between the first "_slot_" and the dot before the first `word`; 0 without
// digits; at most 1000000.
int GetSlotFromKeyFileName(const std::string& name, const std::string& word = nbx::backup::kKeyFileWord);

// The slot's token keys a keys backup holds: "zeph" DES3 base keys, then "KBG_" group keys, then the
// manager key "KNBX". False when the slot's objects cannot be listed.
nbx::win::BOOL CollectKeysToExport(int slot, CkObjectIdList& list);
nbx::win::BOOL CollectZephBaseKeys(int slot, CkObjectIdList& list);
// Appends the saved form of each listed key to `bytes`; false after message 184.
nbx::win::BOOL WriteKeysToFile(int slot, const CkObjectIdList& list, std::string& bytes);

nbx::win::BOOL ExportKeysToArchive(const std::string& archivePath);
nbx::win::BOOL ImportKeysFromArchive(const std::string& archivePath);
nbx::win::BOOL ImportSmartCardKeysFromArchive(const std::string& archivePath);

// Devices to the slot that holds their base keys, client groups' key handles per slot, the manager
// key of each slot. False after a card error (message 184).
nbx::win::BOOL RebindKeysAfterImport();
nbx::win::BOOL RebindZephDevicesToSlots();

// ---- the full backup
struct ExportAllParams {
  std::string archivePath;      // the chosen path
  std::string archiveName;      // its file name
  std::string keysArchivePath;  // <temporary folder>/<keys archive name>
  std::string tempFolder;
};
struct ImportAllParams {
  std::string folder;  // the chosen archive's folder
  std::string name;    // its file name
  std::string tempFolder;
};
// Worker functions: exit code 1 on success, 0 on failure.
nbx::win::DWORD ExportAllThread(void* params);
nbx::win::DWORD ImportAllThread(void* params);
nbx::win::BOOL ExportAll(const ExportAllParams& params);
nbx::win::BOOL ImportAll(const ImportAllParams& params);

// The paths of the three serial lists in the "CikRegister" folder of the common folder.
std::string GetBackupSerialListPath(int index);  // 0 to-register, 1 black list, 2 white list
