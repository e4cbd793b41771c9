#pragma once
// The LKC2 key migration: the LKC2 secret brought over once from the card module into "secret.lkc2"
// of the "LKC2 key" folder and loaded back into the card at every later start on LKC4. The LKC2 card
// software counts as installed when the machine setting kLkc2SoftwareSetting of the card key
// (SOFTWARE\Corvane\Veldmark Domain Manager\Card) holds a non-zero DWORD.
#include <cstddef>
#include <string>

#include "platform/win/win.h"

inline constexpr const char* kLkc2SoftwareSetting = "Lkc2SoftwareInstalled";
inline constexpr const char* kLkc2KeyFolderName = "LKC2 key";
inline constexpr const char* kLkc2SecretFileName = "secret.lkc2";
// The largest secret file that is loaded.
inline constexpr std::size_t kLkc2SecretMaxSize = 1000;

// Mode 0: the start-up form; 1: the secret obtained from the card again and the file rewritten.
// TRUE on success; FALSE after a message, or silently when a file cannot be opened.
nbx::win::BOOL MigrateLkc2SecretKeys(int mode);
// Stores the migration mode in the application object (not saved).
void SetLkc2MigrationMode(int mode);
// "<program folder>/LKC2 key" and the secret file in it.
std::string GetLkc2KeyDirectory();
std::string GetLkc2SecretFilePath();
