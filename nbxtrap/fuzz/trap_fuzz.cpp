// Fuzz target of what reaches the trap relay from outside: the first byte picks the decoder.
//   0: a "VpnDevices" file, asked for the names of a few senders;
//   1: insertion strings (separated by NUL) formatted into a syslog event, which must escape them;
//   2 and above: a received message, decoded, scanned into its text and taken to the trap table.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "eventlog.h"
#include "platform/base/paths.h"
#include "platform/snmp/snmp.h"
#include "service.h"

namespace {

// Memory-backed when the system has it: every save flushes its file and folder.
std::filesystem::path Scratch() {
  std::error_code ec;
  return std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                       : std::filesystem::temp_directory_path();
}

std::string Home() {
  static const std::string home = [] {
    static const std::string root = (Scratch() / ("trap_fuzz." + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(root + "/home");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    ::setenv("NBX_HOME", (root + "/home").c_str(), 1);
    ::setenv("NBX_SYSLOG", (root + "/no-syslog").c_str(), 1);  // events are dropped, never sent
    return root + "/home";
  }();
  return home;
}

TrapTable& Table() {
  static TrapTable* t = new TrapTable{};
  return *t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string home = Home();
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == 0) {
    std::ofstream(home + "/VpnDevices", std::ios::binary | std::ios::trunc) << rest;
    for (const char* a : {"127.0.0.1", "10.1.2.3", "", "255.255.255.255"}) {
      std::string name = DeviceDisplayName(a);
      if (name.find(a) == std::string::npos) std::abort();  // the address always shows
    }
    return 0;
  }
  if (data[0] == 1) {
    std::vector<std::string> strings;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i)
      if (i == rest.size() || rest[i] == '\0') {
        strings.push_back(rest.substr(from, i - from));
        from = i + 1;
      }
    std::string text = nbx::eventlog::FormatEvent("nbxtrap", 1, 2, 3, strings);
    for (unsigned char c : text)
      if (c < 0x20 || c == 0x7f) std::abort();  // one line, nothing a syslog reader would take as control
    return 0;
  }
  nbx::snmp::Pdu pdu;
  std::string community;
  if (!nbx::snmp::decode(rest, &pdu, &community)) return 0;
  std::string text = ScanTrap("fuzz (127.0.0.1)", "127.0.0.1", CSnmpVbl(pdu.vbl));
  // The table takes only the texts that forwarding lets through: at most 127 bytes, no zero byte.
  if (text.empty() || text.size() > sizeof(TrapTableEntry::data) - 1 || text.find('\0') != std::string::npos)
    return 0;
  TrapService().table = &Table();
  int i = FindTableEntry(static_cast<std::uint32_t>(data[0]), "127.0.0.1", text);
  // The same request again: the same entry, never a second one.
  if (FindTableEntry(static_cast<std::uint32_t>(data[0]), "127.0.0.1", text) != i) std::abort();
  if (i >= 0) FreeEntry(static_cast<unsigned>(i));
  TrapService().table = nullptr;
  return 0;
}
