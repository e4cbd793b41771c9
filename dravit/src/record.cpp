// Records: the library's lock, the per-thread record state, the destination streams with their
// margins, and Dravit__RecordBegin / Dravit__RecordEnd.
#include <sys/types.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <vector>

#include "dravit_detail.h"
#include "logfile.h"
#include "platform/base/time.h"
#include "platform/ui/presenter.h"

namespace {

// Used twice: header() ends with this many spaces for the body's first line, and the base margin
// indents the later lines. Both must agree or the body is not aligned.
constexpr std::size_t kBodyMargin = 4;

// The lock held from the opening to the closing of a record; never destroyed, so records written
// during static destruction still find it.
std::recursive_mutex& reportLock() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

// The buffer of one destination stream of a record: the record's text, with the margins
// registered on it. After a line break the next character written starts at the innermost margin.
class RecordBuf : public std::streambuf {
 public:
  std::string text;

  void reset() {
    text.clear();
    margins_.clear();
    baseMargin_ = 0;
    pendingIndent_ = false;
  }
  void setBaseMargin(std::size_t m) { baseMargin_ = m; }

  void addMargin(const void* key, std::streamoff position) {
    // A negative position means the column where the next character will land; any other is a
    // position in the record's text, reduced to its column in its line.
    margins_.push_back({key, position < 0 ? currentColumn() : columnOf(static_cast<std::size_t>(position))});
  }
  void dropMargin(const void* key) {
    // Searched from the newest entry and matched by key, so margins destroyed out of order each
    // remove their own entry. The base() of the following reverse iterator is the forward iterator
    // to the match.
    auto it = std::find_if(margins_.rbegin(), margins_.rend(), [key](const Margin& m) { return m.key == key; });
    if (it != margins_.rend()) margins_.erase(std::next(it).base());
  }

  // The text, ending with one line break and without the blank indentation of an empty last line.
  std::string finished() {
    std::size_t lineStart = text.rfind('\n');
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    // A last line of spaces only is cut: an empty body leaves the header's four spaces, which go,
    // and the text ends at the header's line break.
    if (text.find_first_not_of(' ', lineStart) == std::string::npos) text.erase(lineStart);
    if (text.empty() || text.back() != '\n') text += '\n';
    return text;
  }

 protected:
  // The buffer sets up no put area, so single characters arrive here and strings in xsputn. Both
  // go through put(), which keeps the margins right.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    put(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    put(s, static_cast<std::size_t>(n));
    return n;
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    // Only the query behind tellp is answered; real seeks fail, since the text only grows at its
    // end. Indentation still pending is not counted.
    if (off == 0 && dir == std::ios_base::cur && (which & std::ios_base::out))
      return pos_type(static_cast<off_type>(text.size()));
    return pos_type(off_type(-1));
  }

 private:
  struct Margin {
    const void* key;
    std::size_t column;
  };
  std::vector<Margin> margins_;
  std::size_t baseMargin_ = 0;
  bool pendingIndent_ = false;

  std::size_t margin() const { return margins_.empty() ? baseMargin_ : margins_.back().column; }
  std::size_t currentColumn() const {
    // After a line break the spaces are not in the text yet, so the margin is given instead of
    // column 0.
    if (pendingIndent_) return margin();
    return columnOf(text.size());
  }
  std::size_t columnOf(std::size_t pos) const {
    pos = std::min(pos, text.size());
    // The search starts before pos, so a position just after a line break is column 0. With a
    // break at 199, position 200 gives 0 and 210 gives 10. Position 0 is handled apart because pos
    // - 1 would wrap around.
    std::size_t nl = pos == 0 ? std::string::npos : text.rfind('\n', pos - 1);
    return nl == std::string::npos ? pos : pos - nl - 1;
  }
  void put(const char* s, std::size_t n) {
    while (n > 0) {
      // Indentation waits for the first character that is not a line break, so blank lines get no
      // spaces and the margin in force at that moment counts. With margin 4, "a\n\nb" becomes "a",
      // an empty line and "    b".
      if (pendingIndent_ && *s != '\n') {
        text.append(margin(), ' ');
        pendingIndent_ = false;
      }
      const void* nl = std::memchr(s, '\n', n);
      std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - s) + 1 : n;
      text.append(s, len);
      if (nl) pendingIndent_ = true;
      s += len;
      n -= len;
    }
  }
};

// buf must stay declared before os, which is constructed with its address.
struct RecordStream {
  RecordBuf buf;
  std::ostream os{&buf};
};

// The order here is the order of the streams in the list given to the caller, with the exception's
// stream last.
enum { kStreamFile = 0, kStreamBox = 1, kStreamException = 2, kStreamKinds = 3 };

struct Record {
  SDravit__Severity* scope = nullptr;
  int severity = 0;
  bool locked = false;
  std::string module;
  CDravitException* exception = nullptr;
  RecordStream streams[kStreamKinds];
  bool used[kStreamKinds] = {};
  // One slot more than there are streams, for the closing null.
  std::ostream* list[kStreamKinds + 1] = {};
};

// Open records of this thread, innermost last, and records kept for reuse. Once the thread's own
// state is gone (records written by static destructors after the main thread's thread-locals), a
// state that is never destroyed takes over.
thread_local bool t_recordsGone = false;
struct ThreadRecords {
  std::vector<std::unique_ptr<Record>> open;
  std::vector<std::unique_ptr<Record>> spare;
  // The flag is a plain bool without a destructor, so threadRecords() can still read it after this
  // object is gone.
  ~ThreadRecords() { t_recordsGone = true; }
};
ThreadRecords& threadRecords() {
  if (t_recordsGone) {
    static ThreadRecords* late = new ThreadRecords;
    return *late;
  }
  thread_local ThreadRecords records;
  return records;
}

// Process and thread ids, cached (each is a system call); a forked child refreshes them.
std::atomic<pid_t> g_pid{0};
thread_local pid_t t_tid = 0;
void refreshIdsAfterFork() {
  // The child of a fork has only the forking thread, so refreshing this one thread's id is enough.
  g_pid = ::getpid();
  t_tid = ::gettid();
}
pid_t processId() {
  pid_t p = g_pid.load(std::memory_order_relaxed);
  if (p == 0) {
    // Registered before the id is first cached, so a child never keeps its parent's cached id. The
    // static makes it happen once.
    static const int registered = ::pthread_atfork(nullptr, nullptr, refreshIdsAfterFork);
    (void)registered;
    p = ::getpid();
    g_pid = p;
  }
  return p;
}
pid_t threadId() {
  if (t_tid == 0) t_tid = ::gettid();
  return t_tid;
}

const std::string& programName() {
  static const std::string* name = new std::string(dravit::detail::ModuleName(nullptr));
  return *name;
}

// The header's time, formatted once per second per thread.
std::string_view timeText() {
  thread_local nbx::time::Seconds t_second = -2;
  thread_local char t_text[64];
  thread_local std::size_t t_length = 0;
  nbx::time::Seconds now = nbx::time::now();
  if (now != t_second) {
    std::string text = nbx::time::formatLong(now);
    // Longer text is cut at 64 bytes. No terminator is stored; the returned view carries the
    // length and points into this thread's buffer, which a later call may overwrite, so it must be
    // copied at once.
    t_length = std::min(text.size(), sizeof t_text);
    std::memcpy(t_text, text.data(), t_length);
    t_second = now;
  }
  return std::string_view(t_text, t_length);
}

std::string header(const Record& r, const char* sourceFile, int line, const char* sourceDate, const char* buildDate) {
  std::string h;
  h.reserve(320);
  h += "source: ";
  h += programName();
  h += " | module: ";
  h += r.module;
  h += " | time: ";
  h += timeText();
  h += " | compiled: ";
  h += buildDate ? buildDate : "";
  h += " | modified: ";
  h += sourceDate ? sourceDate : "";
  h += "\nline: ";
  h += std::to_string(line);
  h += " | file: ";
  h += sourceFile ? sourceFile : "";
  h += " | thread: ";
  h += std::to_string(threadId());
  h += " | process: ";
  h += std::to_string(processId());
  h += " | scope: ";
  h += r.scope->name;
  h += " | severity: ";
  h += Dravit__SeverityName(r.severity);
  h += " | level: ";
  h += Dravit__SeverityName(r.scope->threshold.load(std::memory_order_relaxed));
  h += '\n';
  h.append(kBodyMargin, ' ');
  return h;
}

unsigned boxStyle(int severity) {
  if (severity >= DRAVIT_ERROR) return nbx::ui::kMbOk | nbx::ui::kMbIconError;
  if (severity == DRAVIT_WARNING) return nbx::ui::kMbOk | nbx::ui::kMbIconWarning;
  return nbx::ui::kMbOk | nbx::ui::kMbIconInformation;
}

}  // namespace

int Dravit__RecordBegin(int flags, const char* scope, int severity, const void* module, const char* sourceFile,
                        int line, const char* sourceDate, const char* buildDate, std::ostream*** outStreams,
                        CDravitException* exception) {
  // Without the upper bound a severity of 6 would pass a threshold of DRAVIT_OFF (6 >= 6); clamped
  // to 5 it does not.
  severity = std::clamp(severity, static_cast<int>(DRAVIT_DEBUG), static_cast<int>(DRAVIT_FATAL));
  bool lock = (flags & DRAVIT_NOLOCK) == 0;
  if (lock) reportLock().lock();

  ThreadRecords& tr = threadRecords();
  std::unique_ptr<Record> r;
  if (!tr.spare.empty()) {
    r = std::move(tr.spare.back());
    tr.spare.pop_back();
  } else {
    r = std::make_unique<Record>();
  }
  // A null or empty scope name falls back to the program's name.
  r->scope = dravit::detail::FindOrMakeScope(scope && *scope ? scope : programName());
  r->severity = severity;
  r->locked = lock;
  r->exception = exception;

  // With scope threshold 3, file 0 and box 6, severity 2 stops here although the file would take
  // it; severity 4 reaches the file only, so the list holds one stream and the null.
  bool admitted = severity >= r->scope->threshold.load(std::memory_order_relaxed);
  r->used[kStreamFile] = admitted && severity >= r->scope->destination[DRAVIT_DEST_FILE].load(std::memory_order_relaxed);
  r->used[kStreamBox] = admitted && severity >= r->scope->destination[DRAVIT_DEST_BOX].load(std::memory_order_relaxed);
  r->used[kStreamException] = exception != nullptr;

  int count = 0;
  bool any = r->used[kStreamFile] || r->used[kStreamBox] || r->used[kStreamException];
  // With no destination the module lookup and the header are skipped, but the record is still
  // opened below, so Dravit__RecordEnd finds it and releases the lock.
  if (any) {
    r->module = module ? dravit::detail::ModuleName(module) : programName();
    std::string h = header(*r, sourceFile, line, sourceDate, buildDate);
    for (int k = 0; k < kStreamKinds; ++k) {
      if (!r->used[k]) continue;
      RecordStream& s = r->streams[k];
      s.buf.reset();
      // A stream is reused by the thread's next record: drop what the last caller left set.
      s.os.clear();
      s.os.flags(std::ios_base::skipws | std::ios_base::dec);
      s.os.precision(6);
      s.os.width(0);
      s.os.fill(' ');
      // Set directly, not through put(), so no indentation is pending and the body goes on right
      // after the header's spaces.
      s.buf.text = h;
      s.buf.setBaseMargin(kBodyMargin);
      r->list[count++] = &s.os;
    }
  }
  r->list[count] = nullptr;
  if (outStreams) *outStreams = r->list;
  // Only the pointer moves; the Record stays where it is, so the list and streams handed out
  // remain valid.
  tr.open.push_back(std::move(r));
  return count;
}

void Dravit__RecordEnd(int /*flags*/, std::ostream** /*streams*/) {
  ThreadRecords& tr = threadRecords();
  // An end without an open record does nothing and leaves the lock alone.
  if (tr.open.empty()) return;
  std::unique_ptr<Record> r = std::move(tr.open.back());
  tr.open.pop_back();

  // Whatever is needed later is taken into locals, because the Record returns to the spare list
  // below and the next record of this thread may reuse it, even one written while the dialog box
  // is up.
  std::string fileText, boxText, exceptionText, scopeName = r->scope->name;
  if (r->used[kStreamFile]) fileText = r->streams[kStreamFile].buf.finished();
  if (r->used[kStreamBox]) boxText = r->streams[kStreamBox].buf.finished();
  if (r->used[kStreamException]) exceptionText = r->streams[kStreamException].buf.finished();
  bool showBox = r->used[kStreamBox];
  CDravitException* exception = r->exception;
  int severity = r->severity;
  bool locked = r->locked;
  bool toFile = r->used[kStreamFile];
  std::string module = std::move(r->module);

  for (auto& s : r->streams) s.buf.reset();
  r->exception = nullptr;
  r->list[0] = nullptr;
  tr.spare.push_back(std::move(r));
  // Decided by what Dravit__RecordBegin did, not by the flags passed here. For a nested record
  // this gives back one level; other threads get in after the outermost one ends.
  if (locked) reportLock().unlock();

  // One write per record under the log's own mutex: records stay whole, and a thread formatting
  // its record does not wait for another one's write.
  if (toFile) dravit::detail::AppendToLog(module, fileText);

  if (showBox) nbx::ui::messageBox(boxText, boxStyle(severity), scopeName);
  if (exception) {
    exception->SetRecord(std::move(exceptionText), severity, scopeName);
    // This must stay the last step, as nothing after it would run. The caller's object keeps the
    // record too, and the copy thrown is a plain CDravitException even when that object is of a
    // derived class.
    throw CDravitException(*exception);
  }
}

CKOutMargin::CKOutMargin(std::ostream* stream, std::streamoff margin) : m_stream(stream), m_entry(nullptr) {
  std::lock_guard<std::recursive_mutex> lock(reportLock());
  if (!stream) return;
  // Only streams on a RecordBuf are registered; for others m_entry stays null and the destructor
  // has nothing to undo.
  if (auto* buf = dynamic_cast<RecordBuf*>(stream->rdbuf())) {
    buf->addMargin(this, margin);
    m_entry = buf;
  }
}

CKOutMargin::~CKOutMargin() {
  std::lock_guard<std::recursive_mutex> lock(reportLock());
  // Dravit__RecordEnd resets the buffer but keeps it for reuse, so a margin destroyed after that
  // finds its key gone and changes nothing.
  if (m_entry) static_cast<RecordBuf*>(m_entry)->dropMargin(this);
}
