#pragma once
// The key CD-ROMs: reading a drive's identification, copying a CD-ROM's tree, installing a ZRT key
// CD-ROM (its KEYS folder's key files reloaded into the card), installing a ZOD key CD-ROM (its key
// files routed by name prefix into the pool folders), and migrating an LKC2 ZRT key CD-ROM on an
// LKC4 card into a new CD-ROM image. Qt-free; the dialogs call these on the user-interface thread,
// except InstallZodKeys, which runs on the installation thread.
//
// ZRT key CD-ROM: "ZOD_zrt_identification" (else "ZRT_zrt_identification") at the root, whose first
// line is the identification, and a "KEYS" folder of key files named by their labels. ZOD key
// CD-ROM: "ZOD_nbx_yrt_identification" at the root and a "KEYS" folder of pool key files.
#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

#include "kelvet/buffer.h"

inline constexpr const char* kZrtIdentificationFile = "ZOD_zrt_identification";
inline constexpr const char* kZrtIdentificationFile2 = "ZRT_zrt_identification";
inline constexpr const char* kZodIdentificationFile = "ZOD_nbx_yrt_identification";
inline constexpr const char* kKeysFolder = "KEYS";
inline constexpr unsigned kDriveTimerId = 506;
inline constexpr unsigned kDriveTimerPeriodMs = 1000;
// Rights indexes of the two installations.
inline constexpr int kRightInstallZrtCdrom = 42;
inline constexpr int kRightInstallZodCdrom = 43;

// Makes the program's folder the current folder again (after a CD-ROM dialog).
void SetProgramFolderCurrent();
// The first line of the first of `files` that opens at the drive's root; false when none opens.
bool ReadCdromIdentificationFile(const std::string& drive, std::initializer_list<const char*> files,
                                 std::string& identification);
// TRUE when the drive's root holds an entry.
int CdromHasEntries(const std::string& drive);
// Copies the tree of `source` into the existing folder `destination` (no file overwritten, no link
// followed; copies owner-only). At the first failure (61408 or 61410 shown) `destination` is
// emptied and the answer is FALSE.
int CopyCdromTree(const std::string& source, const std::string& destination);

// ---- ZRT key CD-ROM installation
struct SZrtKeyFile {
  std::string path;
  CBuffer blob;
};
// Reads every key file at the top of `keysFolder` (all but the identification files), names in
// order; FALSE at the first that cannot be read (ReadKeyFile's message) or is empty (no message).
int ReadPersoKeyFiles(const std::string& keysFolder, std::vector<SZrtKeyFile>& files);
// Removes the ZRT key set from every session (LKC2: one pass per slot; LKC4: four passes over slot
// 0); FALSE after "Local cryptography error.".
int DestroyPersoKeys();
// Reloads one key file (LKC2: card slot 0); FALSE after 62210.
int ReloadPersoKeyFile(const SZrtKeyFile& file);
// Empties "ZOD perso keys", reloads the files in order and records the identification (and tells
// the personalisation program); FALSE at the first failed reload.
int InstallPersoKeys(const std::vector<SZrtKeyFile>& files, const std::string& identification);

// ---- ZOD key CD-ROM installation
// The pool folder of a key file, relative to the ZOD Keys folder ("AES/Session", "DES3", ...), by
// the first prefix that matches (LKC2: the four plain ones); empty when none does.
std::string ZodKeyDestination(const std::string& name, bool lkc4);
struct SZodInstallResult {
  bool completed = false;  // every file examined (not cancelled)
  int notCopied = 0;       // files that matched a pool but could not be copied
};
// Copies the key files of `source` (the CD-ROM's KEYS folder) into the pools below `destination`
// (on LKC4 each type folder emptied and rebuilt first), each file replaced under ZodKeysLock;
// `cancel` is read before each file. Once complete, records the identification as "ZOD application
// keys" and has the card layer report the pools' status.
SZodInstallResult InstallZodKeys(const std::string& source, const std::string& destination,
                                 const std::string& identification, const std::atomic<bool>& cancel);

// ---- LKC2 ZRT key CD-ROM migration (LKC4)
enum class EMigrationResult { Done, Failed, SaveFailed };
// One run on the CD-ROM in `drive` with the temporary work folder: the installed ZRT keys saved and
// removed, the CD-ROM copied, its key files reloaded as LKC2 keys, their usage flags cleared, saved
// again over the copy's key files, removed, and the copy burnt as the new CD-ROM; the saved keys are
// put back on every path once removed. `burnError` says why a burn failed.
EMigrationResult RunZrtCdromMigration(const std::string& drive, std::string& burnError);
// The steps of the run after the copy (the KEYS folder of `workFolder`).
int MigrateLkc2Keys(const std::string& drive, const std::string& workFolder, std::string& burnError);
int SaveMigratedKeys(const std::string& folder);
int DestroyMigratedKeys();
// Burns `folder` on a worker thread while this thread keeps its messages moving; non-zero when
// written.
int BurnCdrom(const std::string& folder, std::string& error);
// The blob the LKC2 reload is given: the bytes of every key file of `keysFolder` named by a label,
// in name order; `last` is the last entry examined. FALSE after ReadKeyFile's message.
int ConcatenateLkc2KeyFiles(const std::string& keysFolder, CBuffer& blob, std::string& last);
