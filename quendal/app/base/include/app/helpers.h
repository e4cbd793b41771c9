#pragma once
// The console's small shared helpers: message boxes and texts by string id of the console's string
// table ("%1".."%9" filled in order), file-error texts, IPv4 address texts, a few text utilities and
// the start of worker threads. Message boxes go through platform/ui's presenter with the application
// title as caption. Free of Qt; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/resource.h"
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

// ---- IPv4 addresses (host order, first byte of the text in the high-order byte)
// "%d.%d.%d.%d", or "%03d.%03d.%03d.%03d" when padded.
std::string FormatIpAddress(std::uint32_t address, bool padded = false);
inline void FormatIpAddress(std::string& out, std::uint32_t address, bool padded) {
  out = FormatIpAddress(address, padded);
}
// Four decimal numbers 0..255 separated by dots, blanks allowed before each number and after the
// last: the address; the empty text gives 0; anything else 0xFFFFFFFF, which 255.255.255.255 also
// gives (ParseIpAddressText tells them apart).
std::uint32_t ParseIpAddress(const std::string& text);
// A dotted text whose groups may carry leading zeros ("192.168.099.002"): the address, read as
// decimal; 0xFFFFFFFF when the conversion refuses it.
std::uint32_t ParsePaddedIpAddress(const std::string& text);
// The dotted text without the leading zeros of its groups ("192.168.001.010" -> "192.168.1.10";
// a group of zeros keeps one).
std::string StripAddressZeros(const std::string& text);
// The checked parsers of the dialogs' address fields, read as "%d.%d.%d.%d" and
// "%x:%x:%x:%x:%x:%x" with nothing after: 0 valid, 1 empty, 2 invalid. `padded` receives
// "%03d.%03d.%03d.%03d" of the numbers read (all 0 when one is out of range). No state: any thread.
int ParseIpAddressText(const std::string& text, std::string& padded, std::uint32_t& value);
int IsValidIpAddressText(const std::string& text, std::uint32_t& value);
int ParseMacAddressText(const std::string& text, std::uint64_t& value);
int IsValidMacAddressText(const std::string& text, std::uint64_t& value);
// "%02x:%02x:%02x:%02x:%02x:%02x" of the 48-bit address, most significant byte first.
std::string FormatMacAddress(std::uint64_t value);

// ---- texts
// The length of the folder part of `path` up to and including its last '\\', '/' or ':' (0 when
// none). Without a buffer returns it; with one copies the folder without its final separator
// (at most size - 1 characters and a terminating zero) and returns 0.
std::size_t GetPathFolder(const char* path, char* buffer = nullptr, std::size_t size = 0);
// Stores a flag as one byte, or loads one (any non-zero byte is 1).
void SerializeBoolAsByte(nbx::archive::Archive& ar, int& flag);

// ---- worker threads: the started thread; when none can be started, reports 62748 (record, stop
// box) and ends the process with exit code 1.
nbx::win::WinThread* BeginThreadOrExit(nbx::win::DWORD (*fn)(void*), void* param,
                                       int priority = nbx::win::THREAD_PRIORITY_NORMAL, std::size_t stackSize = 0,
                                       nbx::win::DWORD flags = 0, void* security = nullptr);
