#pragma once
// The console's small shared helpers: message boxes and texts by string id of the console's string
// table ("%1".."%9" filled in order), file-error texts, IPv4 address texts, a few text utilities and
// the start of worker threads. Message boxes go through platform/ui's presenter with the application
// title as caption. Free of Qt; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/resource.h"
#include "platform/base/address.h"
#include "platform/ui/moduletext.h"
#include "platform/win/win.h"

namespace nbx::archive {
class Archive;
class FileException;
}  // namespace nbx::archive

class CDravitSeverity;

// The console's report channel "NBX".
extern CDravitSeverity g_ReportSeverity;
// One record of that channel at `severity` (nothing when the channel does not admit it), `source`
// naming the module, the text under the record's margin.
void ReportRecord(int severity, const char* source, int line, const std::string& text);

// The application title (the caption of every message box).
std::string AppTitle();
// The strings and boxes of the console's table.
using ConsoleText = nbx::ui::ModuleText<kConsoleStrings, nbx::ui::noStringsToRegister, AppTitle>;

// ---- formatting by string id (the result in `out`)
void FormatStringNumber(std::string& out, unsigned id, int number);
void FormatString3(std::string& out, unsigned id, const std::string& a, const std::string& b, const std::string& c);
void FormatString4(std::string& out, unsigned id, const std::string& a, const std::string& b, const std::string& c,
                   const std::string& d);
void FormatString4WithNumbers(std::string& out, unsigned id, int a, int b, const std::string& c,
                              const std::string& d);
void FormatString5(std::string& out, unsigned id, const std::string& a, const std::string& b, const std::string& c,
                   const std::string& d, const std::string& e);
inline void FormatMessageText(std::string& out, unsigned id, const std::string& a, const std::string& b,
                              const std::string& c, const std::string& d, const std::string& e) {
  FormatString5(out, id, a, b, c, d, e);
}
// ---- formatting of a given text
void FormatText1(std::string& out, const std::string& format, const std::string& a);
void FormatTextNumber(std::string& out, const std::string& format, int number);

// ---- message boxes by string id; the button pressed (nbx::ui::kIdOk, kIdYes, ...). The help
// context is accepted for the callers' sake; no help pages exist.
// The text of string `id` as it stands.
int MessageBoxId(unsigned id, unsigned type = 0, int help = -1);
int MessageBoxId1(unsigned id, const std::string& a, unsigned type = 0, int help = -1);
int MessageBoxId2(unsigned id, const std::string& a, const std::string& b, unsigned type = 0, int help = -1);
int MessageBoxId3(unsigned id, const std::string& a, const std::string& b, const std::string& c, unsigned type = 0,
                  int help = -1);
int MessageBoxId4(unsigned id, const std::string& a, const std::string& b, const std::string& c,
                  const std::string& d, unsigned type = 0, int help = -1);
int MessageBoxIdNumber(unsigned id, int number, unsigned type = 0, int help = -1);
int MessageBoxIdNumberPair(unsigned id, int first, int second, unsigned type = 0, int help = -1);

// ---- file errors: the text of a file error's cause (1 to 14), else "Error = <cause>"
std::string FormatFileExceptionCause(int cause);
std::string FormatFileExceptionCause(const nbx::archive::FileException& e);

// ---- IPv4 and MAC addresses: platform/base/address.h

// ---- texts
// The length of the folder part of `path` up to and including its last '\\', '/' or ':' (0 when
// none). Without a buffer returns it; with one copies the folder without its final separator
// (at most size - 1 characters and a terminating zero) and returns 0.
std::size_t GetPathFolder(const char* path, char* buffer = nullptr, std::size_t size = 0);
// True when `name` has at most 32 characters, each a letter, a digit, '-' or '_' (the empty name too).
bool IsValidConfigurationName(const std::string& name);
// Stores a flag as one byte, or loads one (any non-zero byte is 1).
void SerializeBoolAsByte(nbx::archive::Archive& ar, int& flag);

// ---- worker threads: the started thread; when none can be started, reports 62748 (record, stop
// box) and ends the process with exit code 1.
nbx::win::WinThread* BeginThreadOrExit(nbx::win::DWORD (*fn)(void*), void* param,
                                       int priority = nbx::win::THREAD_PRIORITY_NORMAL, std::size_t stackSize = 0,
                                       nbx::win::DWORD flags = 0, void* security = nullptr);
