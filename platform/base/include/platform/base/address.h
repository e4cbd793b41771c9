#pragma once
// IPv4 and MAC address texts: the dotted forms the console shows and reads, the checked parsers of
// its dialogs' address fields. No state: any thread.
#include <cstdint>
#include <string>

// IPv4 addresses are in host order, the first byte of the text in the high-order byte.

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
