/*
 * Keeps the register database, a map from address to serial, and the three serial lists that
 * decide which devices may register. The files lie in one CikRegister folder, and the working
 * copies are members of the application. InitRegisterDatabase brings the map in line with its
 * file, SetRegisteredSerial changes it in memory, and SaveRegisterDatabase writes it back whole.
 * The black and white lists are written to disk first and then taken over in memory, while the
 * to-register list is read again whenever its file has changed. IsDeviceSerialNumberAllowed puts
 * the three lists together.
 */
#include "registration/database.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "dravit/dravit.h"
#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "report.h"
#include "registration/resource.h"

namespace win = nbx::win;
using namespace nbx::registration;

namespace {

// Recursive because locked functions call one another: AddSerialToBlackList calls
// IsSerialBlackListed, and GetToRegisterList calls LoadToRegisterList. A plain mutex would block
// the thread on itself.
std::recursive_mutex& listsMutex() {
  static std::recursive_mutex m;
  return m;
}

CQuendalApp& databaseApp() { return *GetQuendalApp(); }

// A fingerprint for noticing that a file has changed. The change time is kept beside the write
// time because a tool can set the write time back, but not the change time in the same way. All
// zeros stand for a file that is missing or was not read.
struct FileStatus {
  std::int64_t changed = 0, written = 0, size = 0;
  bool operator==(const FileStatus&) const = default;
};
// The to-register file as it was when last loaded; read and written under listsMutex.
FileStatus g_toRegisterStatus;

FileStatus statusOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_size)};
}

// Gives the full path of a file in the CikRegister folder, creating the folder when needed. An
// empty result means that this failed and the user has been told; the readers and writers below
// treat an empty path as an error.
std::string cikRegisterPath(const char* name) {
  std::string folder = nbx::paths::join(nbx::tools::GetVeldmarkCommonDirectory(0, 0), "CikRegister");
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    // Success is judged by the folder being there, not by the result of the creation, so a folder
    // made by another process in the meantime is accepted.
    if (!std::filesystem::is_directory(folder)) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(ec ? ec.value() : errno));
      MessageBoxId2(IDS_CREATE_DIRECTORY_FAILED, folder, code, nbx::ui::kMbIconError);
      return {};
    }
  }
  return nbx::paths::join(folder, name);
}

void openFailed(const std::string& path, int error) {
  MessageBoxId2(IDS_STDIO_OPEN_FAILED, path, std::strerror(error), nbx::ui::kMbIconError);
}

// The readers' limits, far above any real file: settings of the user key, bytes.
constexpr const char* kLimitsKey = "Software\\Corvane\\Veldmark Domain Manager\\Settings";
std::size_t limitOf(const char* name, std::size_t fallback) {
  const auto v = nbx::registry::getDword(nbx::registry::Root::CurrentUser, kLimitsKey, name);
  // A missing setting and a setting of 0 both give the fallback, so a limit cannot be switched off
  // by a zero.
  return v && *v ? *v : fallback;
}

// The lines of a file as views of `bytes`, line ends removed (CR LF or LF). Result: 1 read, 0
// missing, -1 error (errno; EFBIG for a file or a line past its limit, a file refused before more
// than a read buffer past its limit is held).
int readLineViews(const std::string& path, std::string& bytes, std::vector<std::string_view>& lines) {
  lines.clear();
  bytes.clear();
  // An empty path is an error rather than a missing file; otherwise a caller would carry on as if
  // the list were merely empty.
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  const std::size_t maxFile = limitOf("MaxRegisterFileSize", std::size_t{64} << 20);
  const std::size_t maxLine = limitOf("MaxRegisterLineLength", 4096);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  // errno is set last because closing the file may change it, and callers build their message from
  // it.
  const auto fail = [&](int error) {
    ::close(fd);
    bytes.clear();
    lines.clear();
    errno = error;
    return -1;
  };
  constexpr std::size_t kChunk = 65536;
  struct stat st {};
  // The extra chunk leaves room for the final read that returns nothing. A file of 100000 bytes
  // reserves 165536: the last resize goes from 100000 to exactly that, so the buffer is not moved.
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    bytes.reserve(std::min(static_cast<std::size_t>(st.st_size), maxFile) + kChunk);
  for (;;) {
    const std::size_t had = bytes.size();
    bytes.resize(had + kChunk);
    const ssize_t n = ::read(fd, bytes.data() + had, kChunk);
    // Shrinks the buffer back to what was really read. After an interrupted read it is at its old
    // size again, and the retry goes on from the same place.
    bytes.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    if (bytes.size() > maxFile) return fail(EFBIG);
  }
  ::close(fd);
  const std::string_view all(bytes);
  // A line end closes a line and does not open another: "a\r\nb\r\n" gives "a" and "b". Blank
  // lines in between are kept as empty views.
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find('\n', at);
    std::string_view line = all.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The length is taken without the line end. One line that is too long refuses the whole file,
    // and the views are dropped together with the bytes they point into.
    if (line.size() > maxLine) {
      bytes.clear();
      lines.clear();
      errno = EFBIG;
      return -1;
    }
    lines.push_back(line);
    at = end == std::string_view::npos ? all.size() : end + 1;
  }
  return 1;
}

// The lines of a file, as readLineViews reads them.
int readLines(const std::string& path, std::vector<std::string>& lines) {
  std::string bytes;
  std::vector<std::string_view> views;
  const int r = readLineViews(path, bytes, views);
  // Copied while `bytes` is still alive, as the views point into it.
  lines.assign(views.begin(), views.end());
  return r;
}

bool writeWhole(const std::string& path, const std::string& bytes) {
  std::string error;
  if (!path.empty() && nbx::files::replaceFile(path, bytes, 0644, &error)) return true;
  // EIO stands in when no errno was left, so the message does not give success as the reason.
  openFailed(path, errno ? errno : EIO);
  return false;
}

std::string joinLines(const StringList& list) {
  std::string bytes;
  for (const std::string& s : list) bytes += s + "\r\n";
  return bytes;
}

// A serial list: empty lines skipped; trimmed when `trimmed`.
int loadList(const std::string& path, StringList& list, bool trimmed, bool toRegister) {
  list.clear();
  std::vector<std::string> lines;
  int r = readLines(path, lines);
  if (r <= 0) {
    // Forgetting the status makes the next GetToRegisterList that finds the file try the load
    // again.
    if (toRegister) g_toRegisterStatus = {};
    if (r == 0) return 1;
    openFailed(path, errno);
    return 0;
  }
  if (toRegister) g_toRegisterStatus = statusOf(path);
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    list.push_back(trimmed ? nbx::text::trim(line) : line);
  }
  return 1;
}

bool listHolds(const StringList& list, const std::string& serial) {
  // Both sides are trimmed, so entries of the black and white lists, which are loaded as they
  // stand, match in spite of blanks around them. Upper and lower case count as different.
  std::string wanted = nbx::text::trim(serial);
  for (const std::string& s : list)
    if (nbx::text::trim(s) == wanted) return true;
  return false;
}

// A database line's address as the reading takes it (its groups' leading zeros stripped, then
// converted; 0xFFFFFFFF when refused). Four groups of one to three digits, each at most 255, are read
// here directly, any other text through the conversion.
std::uint32_t lineAddress(std::string_view text) {
  std::uint32_t value = 0;
  std::size_t at = 0;
  int field = 0;
  for (; field < 4; ++field) {
    if (field > 0 && (at >= text.size() || text[at++] != '.')) break;
    unsigned n = 0, digits = 0;
    // Up to four digits are taken so that a fourth one is noticed: "1234" stops with four digits
    // and is refused below instead of being read as 123.
    for (; at < text.size() && digits < 4 && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
      n = n * 10 + static_cast<unsigned>(text[at] - '0');
    if (digits == 0 || digits > 3 || n > 255) break;
    value = (value << 8) | n;
  }
  // Text left over after the fourth group also sends the line to the conversion.
  if (field == 4 && at == text.size()) return value;
  return ntohl(inet_addr(StripAddressZeros(std::string(text)).c_str()));
}

// "%03d.%03d.%03d.%03d" of the address, its 15 characters written at `p`; the end.
char* putPaddedAddress(char* p, std::uint32_t a) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned b = (a >> shift) & 0xFF;
    *p++ = static_cast<char>('0' + b / 100);
    *p++ = static_cast<char>('0' + b / 10 % 10);
    *p++ = static_cast<char>('0' + b % 10);
    if (shift) *p++ = '.';
  }
  return p;
}

}  // namespace

std::string GetRegisterDatabaseFilePath() { return cikRegisterPath("register.db"); }
std::string GetToRegisterFilePath() { return cikRegisterPath("toregister.sn"); }
std::string GetSerialBlackListFilePath() { return cikRegisterPath("serial.bl"); }
std::string GetSerialWhiteListFilePath() { return cikRegisterPath("serial.wl"); }

// ---- the register database ------------------------------------------------------------------------

bool IsRecordableSerial(const std::string& serial) {
  // A line break would split the entry into two lines. The length 3 is given because the set
  // itself holds a zero character, at which a plain literal would end.
  if (serial.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
  // Reading skips the blanks before a serial, so one that begins with a blank would come back
  // changed.
  if (!serial.empty() && (serial[0] == ' ' || serial[0] == '\t')) return false;
  // "nnn.nnn.nnn.nnn serial"
  return serial.size() + 16 <= limitOf("MaxRegisterLineLength", 4096);
}

BOOL CQuendalApp::InitRegisterDatabase() {
  // The previous entries are taken out before the wait, so whatever other handlers add meanwhile
  // lands in the emptied member. It is merged at the end, where the serial from the file wins for
  // an address found in both.
  std::map<std::uint32_t, std::string> map = std::move(m_RegisterDatabase);  // brought up to date below
  m_RegisterDatabase.clear();
  WaitOnRegisterDatabaseMutex();
  std::string path = GetRegisterDatabaseFilePath();
  std::string bytes;
  std::vector<std::string_view> lines;
  int r = readLineViews(path, bytes, lines);
  if (r == 0 && !path.empty()) {
    // Opened for appending, so a file that has appeared since the read is not cut to nothing.
    std::ofstream create(path, std::ios::binary | std::ios::app);
    r = create ? 1 : -1;
  }
  if (r < 0) {
    // errno is saved before the release can change it, and the message waits until the mutex is
    // free, so nobody is held up while the box is open.
    int error = errno;
    ReleaseRegisterDatabaseMutex();
    openFailed(path, error);
    return 0;
  }
  // The file is written in address order: the previous entries are brought up to date in one walk,
  // their nodes and texts serving again; a line out of that order is looked up. The last line of an
  // address wins.
  auto next = map.begin();  // the first previous entry after the lines taken in order
  bool any = false;
  std::uint32_t last = 0;
  for (const std::string_view line : lines) {
    const std::size_t blank = line.find(' ');
    // A line without a blank is taken whole as the address and gets an empty serial.
    const std::uint32_t address = lineAddress(line.substr(0, blank));
    const std::size_t from = blank == std::string_view::npos ? blank : line.find_first_not_of(" \t", blank);
    const std::string_view serial = from == std::string_view::npos ? std::string_view() : line.substr(from);
    // Covers a repeated address as well as one out of order. Such an entry lies at or before
    // `last`, ahead of `next`, so the final erase does not touch it.
    if (any && address <= last) {
      map.insert_or_assign(address, std::string(serial));
      continue;
    }
    while (next != map.end() && next->first < address) next = map.erase(next);
    if (next != map.end() && next->first == address)
      (next++)->second.assign(serial);
    else
      map.emplace_hint(next, address, serial);
    any = true;
    last = address;
  }
  // What remains from `next` on are previous entries beyond the last ordered line, which the file
  // no longer has.
  map.erase(next, map.end());
  // Entries put in while the wait let other handlers run stay beside those of the file.
  for (auto& [address, serial] : m_RegisterDatabase) map.try_emplace(address, std::move(serial));
  m_RegisterDatabase = std::move(map);
  ReleaseRegisterDatabaseMutex();
  return 1;
}

int SaveRegisterDatabase() {
  CQuendalApp& a = databaseApp();
  a.WaitOnRegisterDatabaseMutex();
  // An empty database counts as saved without a write; the file keeps what it held.
  if (a.m_RegisterDatabase.empty()) {
    a.ReleaseRegisterDatabaseMutex();
    return 1;
  }
  // Each line: the padded address (15), a blank, the serial, CR LF.
  std::size_t size = 0;
  // 18 is 15 for the address, 1 for the blank and 2 for the line end, so "SN-A" takes 22 bytes.
  // The loop below writes through a bare pointer, so this sum must match what it writes.
  for (const auto& entry : a.m_RegisterDatabase) size += 18 + entry.second.size();
  std::string bytes(size, '\0');
  char* p = bytes.data();
  // The map runs in ascending address order, which is what lets InitRegisterDatabase read the file
  // back in one walk.
  for (const auto& [address, serial] : a.m_RegisterDatabase) {
    p = putPaddedAddress(p, address);
    *p++ = ' ';
    p = std::copy(serial.begin(), serial.end(), p);
    *p++ = '\r';
    *p++ = '\n';
  }
  std::string path = GetRegisterDatabaseFilePath();
  std::string error;
  bool ok = !path.empty() && nbx::files::replaceFile(path, bytes, 0644, &error);
  int code = errno ? errno : EIO;
  a.ReleaseRegisterDatabaseMutex();
  if (!ok) openFailed(path, code);
  return ok ? 1 : 0;
}

// Compares the serial exactly, without trimming, and gives the lowest address that holds it; 0
// means not found.
std::uint32_t FindAddressBySerial(const std::string& serial) {
  if (serial.empty()) return 0;
  for (const auto& [address, s] : databaseApp().m_RegisterDatabase)
    if (s == serial) return address;
  return 0;
}

void SetRegisteredSerial(const std::string& serial, std::uint32_t address) {
  auto& map = databaseApp().m_RegisterDatabase;
  for (auto it = map.begin(); it != map.end(); ++it)
    if (it->second == serial) {
      map.erase(it);
      break;
    }
  map[address] = serial;
}

int ListRegisterDatabaseEntries(StringList& list) {
  list.clear();
  for (const auto& [address, serial] : databaseApp().m_RegisterDatabase)
    list.push_back(FormatIpAddress(address, true) + " " + serial);
  return list.empty() ? 0 : 1;
}

// Appends to the list without clearing it, unlike ListRegisterDatabaseEntries. An entry without a
// serial adds an empty string.
int GetRegisteredSerials(StringList& list) {
  const auto& map = databaseApp().m_RegisterDatabase;
  for (const auto& [address, serial] : map) {
    std::size_t from = serial.find_first_not_of(" \t");
    list.push_back(from == std::string::npos ? std::string() : serial.substr(from));
  }
  return map.empty() ? 0 : 1;
}

// ---- the serial lists -------------------------------------------------------------------------------

int LoadToRegisterList(StringList& list) {
  std::lock_guard<std::recursive_mutex> lock(listsMutex());
  return loadList(GetToRegisterFilePath(), list, true, true);
}
// Fills the caller's list alone; the application's copy, which the checks below use, is not
// touched.
int LoadSerialBlackList(StringList& list) {
  std::lock_guard<std::recursive_mutex> lock(listsMutex());
  return loadList(GetSerialBlackListFilePath(), list, false, false);
}
int LoadSerialWhiteList(StringList& list) {
  std::lock_guard<std::recursive_mutex> lock(listsMutex());
  return loadList(GetSerialWhiteListFilePath(), list, false, false);
}

// Returns a copy, so the caller can go through it without the lock. A missing file empties the
// list silently, while other open errors are shown.
StringList GetToRegisterList() {
  std::lock_guard<std::recursive_mutex> lock(listsMutex());
  CQuendalApp& a = databaseApp();
  std::string path = GetToRegisterFilePath();
  std::ifstream probe(path, std::ios::binary);
  if (!probe) {
    int error = errno;
    a.m_ToRegisterList.clear();
    g_toRegisterStatus = {};
    if (error != ENOENT) openFailed(path, error);
    return a.m_ToRegisterList;
  }
  if (!(statusOf(path) == g_toRegisterStatus)) {
    StringList fresh;
    // If the file cannot be read, the list of the last good load stays in use.
    if (LoadToRegisterList(fresh)) a.m_ToRegisterList = std::move(fresh);
  }
  return a.m_ToRegisterList;
}

StringList CopySerialBlackList() {
  std::lock_guard<std::recursive_mutex> lock(listsMutex());
  return databaseApp().m_SerialBlackList;
}
StringList CopySerialWhiteList() {
  std::lock_guard<std::recursive_mutex> lock(listsMutex());
  return databaseApp().m_SerialWhiteList;
}

int IsSerialToRegister(const std::string& serial) {
  // With the control off every serial passes, and so does an empty one.
  if (GetToRegisterControlMode() == 0 || serial.empty()) return 1;
  return listHolds(GetToRegisterList(), serial) ? 1 : 0;
}

int IsSerialBlackListed(const std::string& serial) {
  if (serial.empty()) return 0;
  std::lock_guard<std::recursive_mutex> lock(listsMutex());
  return listHolds(databaseApp().m_SerialBlackList, serial) ? 1 : 0;
}

int IsSerialWhiteListed(const std::string& serial, int control) {
  if (control == 0) return 1;
  if (serial.empty()) return 0;
  std::lock_guard<std::recursive_mutex> lock(listsMutex());
  return listHolds(databaseApp().m_SerialWhiteList, serial) ? 1 : 0;
}

// A serial must pass all three checks. An empty one gets through the first two and is refused by
// the white list, unless that control is off.
int IsDeviceSerialNumberAllowed(const std::string& serial) {
  if (!IsSerialToRegister(serial)) return 0;
  if (IsSerialBlackListed(serial)) return 0;
  return IsSerialWhiteListed(serial, GetWhiteListControlMode());
}

int SaveSerialBlackList(const StringList& list) {
  std::lock_guard<std::recursive_mutex> lock(listsMutex());
  // The file goes first: if the write fails, the list in memory stays as it was and still agrees
  // with the disk.
  if (!writeWhole(GetSerialBlackListFilePath(), joinLines(list))) return 0;
  databaseApp().m_SerialBlackList = list;
  return 1;
}

int SaveSerialWhiteList(const StringList& list) {
  std::lock_guard<std::recursive_mutex> lock(listsMutex());
  if (!writeWhole(GetSerialWhiteListFilePath(), joinLines(list))) return 0;
  databaseApp().m_SerialWhiteList = list;
  return 1;
}

int AddSerialToBlackList(const std::string& serial) {
  std::lock_guard<std::recursive_mutex> lock(listsMutex());
  // A serial already listed is a success without a write, so repeated calls add no duplicate
  // lines.
  if (IsSerialBlackListed(serial)) return 1;
  std::string path = GetSerialBlackListFilePath();
  std::string bytes;
  {
    // The new line is added to the bytes of the file, not to the list in memory, so entries put
    // into the file since the last load are kept.
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream os;
      os << in.rdbuf();
      bytes = os.str();
    } else if (errno != ENOENT) {
      openFailed(path, errno);
      return 0;
    }
  }
  // A last line without its end is closed first; otherwise "SN1" and a new "SN2" would become one
  // serial "SN1SN2".
  if (!bytes.empty() && bytes.back() != '\n') bytes += "\r\n";
  if (!writeWhole(path, bytes + serial + "\r\n")) return 0;
  databaseApp().m_SerialBlackList.push_back(serial);
  return 1;
}
