#pragma once
// The ZOD key pools: their folders below the ZOD Keys folder (one per key type; on LKC4 each with
// a "Session" and a "Token" pool folder), the parameters handed to the card layer, the lock that
// serialises work on the pool files (ZodKeysLock, the application's mutex), and the card layer's
// pool events: the pool flags kept by the application, one journal record per changed status line,
// and the status window shown or hidden. Qt-free: the window is reached through its interface.
#include <string>
#include <vector>

// The pool table, in its order: key type, key size (bytes), low threshold, folder name.
struct SZodPoolType {
  unsigned long keyType;
  unsigned long keySize;
  unsigned lowThreshold;
  const char* folder;
};
inline constexpr SZodPoolType kZodPoolTypes[4] = {
    {21, 24, 31, "DES3"}, {16, 16, 31, "GEN_SEC16"}, {31, 32, 62, "AES"}, {16, 32, 62, "GEN_SEC32"}};

std::string GetZodDes3Directory();
std::string GetZodGenSec16Directory();
std::string GetZodAesDirectory();
std::string GetZodGenSec32Directory();
// The four type folders in pool-table order.
std::vector<std::string> ZodTypeDirectories();
// TRUE when the path names an existing folder (not a file, no link followed at the end).
int IsExistingDirectory(const std::string& path);
int ZodKeysDirectoryExists();
int ZodDes3DirectoryExists();
int ZodGenSec16DirectoryExists();
int ZodAesDirectoryExists();
int ZodGenSec32DirectoryExists();

// Hands the pool parameters to the card layer (eight pools on LKC4, four on LKC2); its answer.
unsigned long LoadZodParameters();
// ZodKeysLock, without time limit.
void LockZodKeys();
void UnlockZodKeys();

// The card layer's event callbacks: 1 enough keys, 2 low, 3 none left, 4 corrupted file (text).
void OnZodKeyEvent(int event, int mode, unsigned long keyType, unsigned long keySize, const char* text);
void OnZodKeyEventLkc4(int event, int mode, unsigned long keyType, unsigned long keySize, unsigned char token,
                       const char* text);
// Rebuilds the status texts from the flags (9 on LKC2, 17 on LKC4, in the order corrupted, low x4,
// empty x4[, token low x4, token empty x4]), journals each line whose text changed and has the
// window shown or hidden by a short-lived thread.
void UpdateZodKeyStatus(int mode, const int flags[9]);
void UpdateZodKeyStatusLkc4(int mode, const int flags[17]);

// The ZOD key status window: its texts (the corrupted line, then the pool lines in pool-table
// order; on LKC4 the session pools then the token pools) as last set. Present runs on the
// user-interface thread (the short-lived show thread hands it there): the window sets its controls
// from the texts and shows itself (restored, active) or hides. The window is removed with
// SetZodNotificationDialog(nullptr) on that thread before it goes.
class ZodNotificationWindow {
 public:
  virtual ~ZodNotificationWindow() = default;
  virtual std::vector<std::string>& StatusTexts() = 0;
  virtual bool IsWindowVisible() const = 0;
  virtual void Present(const std::vector<std::string>& texts, bool show) = 0;
};
// The frame's window (only the card kind's one exists); null when none.
ZodNotificationWindow* GetZodNotificationDialog();
void SetZodNotificationDialog(ZodNotificationWindow* window);
// The journal names of the pools, in status-line order after the corrupted line.
const std::vector<std::string>& ZodPoolJournalNames(bool lkc4);
