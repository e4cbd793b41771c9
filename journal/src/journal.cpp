/*
 * Appends records to a ring of numbered files in one folder and keeps the options that govern it
 * in the registry. A record goes through writeRecord(), which loads the options, opens the file
 * written last, filters by level, moves to the next file when the current one is full and then
 * writes the text built by the caller's body function. One State behind a mutex holds everything
 * shared; functions ending in Locked expect that mutex to be held.
 */
#include "journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "fault.h"
#include "live.h"
#include "platform/base/files.h"
#include "platform/base/appkeys.h"
#include "platform/base/paths.h"
#include "platform/base/time.h"
#include "platform/registry/registry.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "render.h"
#include "strings.h"

namespace reg = nbx::registry;

namespace nbx::journal {
namespace {

constexpr const char* kOnlyHighLevel = "Only High Level Security Reporting";
constexpr const char* kFileSize = "File Size";
constexpr const char* kFileNumber = "File Number";
constexpr const char* kLifetime = "Number of days for files keeping";
constexpr const char* kInformationLevel = "Information Level";

struct Range {
  const char* name;
  int lo, hi, def;
  int Options::*field;
};
constexpr Range kRanges[] = {
    {kFileSize, 100, 1048576, 1000, &Options::maxFileSizeKb},
    {kFileNumber, 1, 1000, 4, &Options::maxFileCount},
    {kLifetime, 1, 3650, 14, &Options::lifetimeDays},
    {kInformationLevel, 1, 3, 1, &Options::informationLevel},
};

bool inRange(const Options& o) {
  if (o.onlyHighLevel != 0 && o.onlyHighLevel != 1) return false;
  for (const auto& r : kRanges)
    if (o.*r.field < r.lo || o.*r.field > r.hi) return false;
  return true;
}

struct State {
  std::mutex mu;
  std::string profileKey = nbx::kAppKey;
  bool optionsLoaded = false;
  Options opts;
  // May stay true with fd at -1, after deleteFiles() took away the current file;
  // ensureOpenLocked() then opens it again.
  bool started = false;
  int fd = -1;
  int current = 0;
  unsigned long generation = 0;  // moves on whenever the file or the options change

  ~State() {
    if (fd >= 0) ::close(fd);
  }
};

State& state() {
  static State s;
  return s;
}

std::string section(const State& s) { return s.profileKey + "\\Journal"; }

bool writeOptionsLocked(const State& s) {
  std::string sec = section(s);
  bool ok = reg::setString(reg::Root::CurrentUser, sec, kOnlyHighLevel, s.opts.onlyHighLevel ? "Yes" : "No");
  // The call stands before && ok, so one failed write does not keep the remaining options from
  // being written.
  for (const auto& r : kRanges)
    ok = reg::setDword(reg::Root::CurrentUser, sec, r.name, static_cast<std::uint32_t>(s.opts.*r.field)) && ok;
  if (!ok) fault("the journal options could not be written to \"" + sec + "\": " + reg::lastError());
  return ok;
}

// Reads the options once until close(), replacing what is missing, of another type or out of range
// by its default, and writes the resulting set back.
int loadOptionsLocked(State& s) {
  if (s.optionsLoaded) return kJournalOk;
  std::string sec = section(s);
  Options o;
  auto flag = reg::getString(reg::Root::CurrentUser, sec, kOnlyHighLevel);
  o.onlyHighLevel = flag && *flag == "Yes" ? 1 : 0;
  for (const auto& r : kRanges) {
    auto v = reg::getValue(reg::Root::CurrentUser, sec, r.name);
    // The stored 32 bits are read as signed: 0xFFFFFFFF becomes -1, falls below lo and gives the
    // default.
    std::int64_t x = v && v->type == reg::Type::Dword ? static_cast<std::int32_t>(v->dword) : r.def;
    o.*r.field = x >= r.lo && x <= r.hi ? static_cast<int>(x) : r.def;
  }
  s.opts = o;
  s.optionsLoaded = true;
  writeOptionsLocked(s);  // the options stay in force when the profile cannot be written
  return kJournalOk;
}

std::string pathOf(int n) { return paths::join(folder(), fileName(n)); }

// "Journal<n>.trf" with n a number without leading zeros: n, else -1.
int numberOf(const std::string& name) {
  constexpr std::string_view pre = "Journal", post = ".trf";
  if (name.size() <= pre.size() + post.size() || name.compare(0, pre.size(), pre) != 0 ||
      name.compare(name.size() - post.size(), post.size(), post) != 0)
    return -1;
  std::string digits = name.substr(pre.size(), name.size() - pre.size() - post.size());
  // Six digits at most keep n within an int. "Journal12.trf" gives 1, then 12; "Journal007.trf" is
  // refused, since fileName() would not give that name back.
  if (digits.size() > 6 || (digits.size() > 1 && digits[0] == '0')) return -1;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Returns the descriptor, or -1 after raising a fault. O_APPEND puts each write at the end of the
// file, even if another process has written to it.
int openFile(const std::string& path, bool truncate) {
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  int fd;
  do fd = ::open(path.c_str(), flags, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) ::fchmod(fd, 0600);  // the user's alone, also when an older run made it readable to others
  if (fd < 0) fault("the journal file \"" + path + "\" cannot be opened: " + std::strerror(errno));
  return fd;
}

int startLocked(State& s) {
  if (int st = loadOptionsLocked(s)) return st;
  if (s.started) return kJournalOk;
  std::string dir = folder();
  if (!paths::makeDirs(dir)) {
    fault("the journal folder \"" + dir + "\" cannot be made");
    return kJournalInitFailed;
  }
  // The current file is the one written last.
  int current = 0;
  // A zero time stands for no file found: in an empty folder current stays 0 and file 0 is
  // created.
  struct timespec newest {};
  for (int n = 0; n < s.opts.maxFileCount; ++n) {
    struct stat st;
    if (::stat(pathOf(n).c_str(), &st) != 0) continue;
    if (st.st_mtim.tv_sec > newest.tv_sec || (st.st_mtim.tv_sec == newest.tv_sec && st.st_mtim.tv_nsec > newest.tv_nsec)) {
      newest = st.st_mtim;
      current = n;
    }
  }
  int fd = openFile(pathOf(current), false);
  if (fd < 0) return kJournalInitFailed;
  s.fd = fd;
  s.current = current;
  s.started = true;
  ++s.generation;
  return kJournalOk;
}

// The current file open, opened again when it was deleted. False when it cannot be.
bool ensureOpenLocked(State& s, off_t& size) {
  struct stat st;
  // A file deleted from outside stays writable through its descriptor, but its link count is 0 and
  // the records would vanish with it.
  if (s.fd >= 0 && (::fstat(s.fd, &st) != 0 || st.st_nlink == 0)) {
    ::close(s.fd);
    s.fd = -1;
  }
  if (s.fd < 0) {
    if (!paths::makeDirs(folder())) return false;
    s.fd = openFile(pathOf(s.current), false);
    if (s.fd < 0 || ::fstat(s.fd, &st) != 0) return false;
    ++s.generation;
  }
  size = st.st_size;
  return true;
}

using files::writeAll;

// Must run without the journal's lock, since it waits for the user. The second button, No, is the
// default, so a hasty Enter does not overwrite the file.
int askReuse(const std::string& full, const std::string& next, time::Seconds written, int days) {
  ui::ResourceScope scope(kModule);
  return ui::messageBoxId(kStrReuseQuestion, ui::kMbYesNo | ui::kMbIconWarning | ui::kMbDefButton2,
                          {full, next, time::formatLong(written), std::to_string(days)});
}

// Writes one record of `rec`. `check` runs once the record passed the journal's own tests and
// answers -1 to go on or the result to return; `body` appends the label lines for the chosen format
// and answers the record's status.
template <class Check, class Body>
int writeRecord(const CRecordInfo& rec, std::string& working, Check check, Body body) {
  FaultReport report;
  State& s = state();
  std::unique_lock lock(s.mu);
  bool checked = false;
  // Goes round again only when the journal changed during the question; start, open file, level
  // and size are then all tested afresh.
  for (;;) {
    if (int st = startLocked(s)) return st;
    off_t size = 0;
    if (!ensureOpenLocked(s, size)) return kJournalNoFile;
    if (s.opts.onlyHighLevel && rec.GetLevel() != "Level_0") return kJournalOk;
    if (!checked) {
      if (int r = check(); r >= 0) return r;
      checked = true;
    }
    int level = s.opts.informationLevel;
    if (level < 1 || level > 3) return kJournalBadInformationLevel;

    // Tested before writing, so the last record may carry a file past the limit. At 1000 KB the
    // limit is 1024000 bytes: a file of 1023999 still takes one more record.
    if (size >= static_cast<off_t>(s.opts.maxFileSizeKb) * 1024) {
      int next = (s.current + 1) % s.opts.maxFileCount;
      std::string nextPath = pathOf(next);
      struct stat st;
      time::Seconds now = time::now();
      // Only a file younger than the lifetime needs the user's consent; a missing or older one is
      // taken without asking. 14 days are 1209600 seconds.
      if (::stat(nextPath.c_str(), &st) == 0 &&
          now - static_cast<time::Seconds>(st.st_mtime) < static_cast<time::Seconds>(s.opts.lifetimeDays) * 86400) {
        unsigned long generation = s.generation;
        std::string full = fileName(s.current);
        int days = s.opts.lifetimeDays;
        lock.unlock();
        int answer = askReuse(full, fileName(next), st.st_mtime, days);
        lock.lock();
        if (s.generation != generation) continue;  // the journal moved on meanwhile: look again
        if (answer != ui::kIdYes) return kJournalRefused;
      }
      // Opened before the old file is closed: if this fails, s.fd is still usable and the record
      // goes to the full file.
      int fd = openFile(nextPath, true);
      if (fd >= 0) {
        ::close(s.fd);
        s.fd = fd;
        s.current = next;
        ++s.generation;
      } else {
        fault("the journal stays on \"" + fileName(s.current) + "\" beyond its maximum size");
      }
    }

    working = rec.GetFormat(level);
    std::string out;
    out.reserve(512);
    render::header(out, time::formatCtime(time::now()), render::title(working), rec.GetId(), rec.GetClassList());
    int status = body(out, working);
    if (!writeAll(s.fd, out)) {
      fault("a journal record could not be written to \"" + fileName(s.current) + "\": " + std::strerror(errno));
      return kJournalWriteFailed;
    }
    // The text is already written here, so a status other than OK does not mean that the record is
    // missing.
    return status;
  }
}

}  // namespace

void setProfileKey(std::string appKey) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Options already loaded stay in force under the new key until close() makes them be read again;
  // later writes go to the new section.
  s.profileKey = std::move(appKey);
}

std::string profileSection() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return section(s);
}

bool options(Options& out) {
  FaultReport report;
  State& s = state();
  std::lock_guard lock(s.mu);
  if (loadOptionsLocked(s) != kJournalOk) return false;
  out = s.opts;
  return true;
}

// Values out of range change nothing. Otherwise the new options are in force at once, and false
// then means only that they could not be saved to the registry.
bool storeOptions(const Options& o) {
  if (!inRange(o)) return false;
  FaultReport report;
  State& s = state();
  std::lock_guard lock(s.mu);
  s.opts = o;
  s.optionsLoaded = true;
  ++s.generation;
  return writeOptionsLocked(s);
}

// Takes no lock, since pathOf() calls it while the non-recursive mutex is held.
std::string folder() { return paths::join(paths::home(), "Journal"); }

std::string fileName(int n) { return "Journal" + std::to_string(n) + ".trf"; }

std::vector<FileInfo> files() {
  State& s = state();
  std::lock_guard lock(s.mu);
  std::vector<std::pair<int, FileInfo>> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder(), ec)) {
    std::string name = entry.path().filename().string();
    int n = numberOf(name);
    struct stat st;
    if (n < 0 || ::stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    FileInfo f;
    f.name = name;
    f.size = st.st_size;
    f.modified = st.st_mtime;
    f.current = s.started && n == s.current;
    found.emplace_back(n, f);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FileInfo> out;
  for (auto& [n, f] : found) out.push_back(std::move(f));
  return out;
}

std::vector<std::string> deleteFiles(const std::vector<std::string>& names) {
  FaultReport report;
  State& s = state();
  std::lock_guard lock(s.mu);
  std::vector<std::string> deleted;
  for (const auto& name : names) {
    // Only names numberOf() accepts are deleted, and the path is rebuilt from the number, so a
    // name with a folder in it is skipped.
    int n = numberOf(name);
    if (n < 0) continue;
    std::string path = pathOf(n);
    if (::unlink(path.c_str()) != 0) {
      fault("the journal file \"" + path + "\" cannot be deleted: " + std::strerror(errno));
      continue;
    }
    deleted.push_back(name);
    if (s.started && n == s.current && s.fd >= 0) {
      ::close(s.fd);  // the next record creates the file again
      s.fd = -1;
    }
    // A question open in writeRecord() may be about this very file, so its answer no longer
    // counts.
    ++s.generation;
  }
  return deleted;
}

// The profile key is kept. The next record reads the options again and picks the newest file anew.
void close() {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.started = false;
  s.optionsLoaded = false;
  ++s.generation;
}

}  // namespace nbx::journal

namespace jr = nbx::journal;

int GetJournalOptions(int& onlyHighLevel, int& maxFileSizeKb, int& maxFileCount, int& lifetimeDays,
                      int& informationLevel) {
  jr::Options o;
  if (!jr::options(o)) return kJournalInitFailed;
  onlyHighLevel = o.onlyHighLevel;
  maxFileSizeKb = o.maxFileSizeKb;
  maxFileCount = o.maxFileCount;
  lifetimeDays = o.lifetimeDays;
  informationLevel = o.informationLevel;
  return kJournalOk;
}

int CRecordInfo::WriteVQRecord(const char* specifiers, ...) {
  CParamsList values;
  int added = kJournalOk;
  if (specifiers) {
    va_list ap;
    va_start(ap, specifiers);
    // A bad specifier or value does not stop the record; the outcome is handed to plainBody()
    // along with the values taken so far.
    added = values.AddElements(specifiers, ap);
    va_end(ap);
  }
  auto texts = jr::render::texts();
  return jr::writeRecord(
      *this, m_strWorking, [] { return -1; },
      [&](std::string& out, const std::string& format) {
        return jr::render::plainBody(out, format, values, added, texts);
      });
}

int CRecordInfo::WriteModifiedVQRecord(CParamsList* identification, CParamsList* before, CParamsList* after) {
  auto texts = jr::render::texts();
  CParamsList changed;
  return jr::writeRecord(
      *this, m_strWorking,
      [&] {
        // Pointers are tested before the first one is read; the body dereferences them only after
        // this test passed.
        for (CParamsList* l : {identification, before, after})
          if (!jr::live::paramsList(l)) return static_cast<int>(kJournalNotParamsList);
        changed = before->ModifiedParams(after);
        // ModifiedParams() covers only the positions both lists have, so the counts are compared
        // too: 3 values before and the same 3 plus one after still make a record.
        if (!changed.TestOneParamModified() && before->GetCount() == after->GetCount())
          return static_cast<int>(kJournalOk);
        return -1;
      },
      [&](std::string& out, const std::string& format) {
        return jr::render::modifiedBody(out, format, *identification, *before, *after, changed, texts);
      });
}
