#pragma once
// Dravit, the diagnostic report library: records with a scope and a severity, written to rotating
// log files, shown in dialog boxes or raised as exceptions.
//
// Writing a record:
//
//   std::ostream** streams = nullptr;
//   Dravit__RecordBegin(0, "NBX", DRAVIT_ERROR, nullptr, "stdafx", __LINE__, __TIMESTAMP__,
//                       __DATE__ " " __TIME__, &streams, nullptr);
//   for (std::ostream** s = streams; *s; ++s) {
//     CKOutMargin margin(*s, -1);
//     **s << "first line\nsecond line";          // both lines start at the body's margin
//   }
//   Dravit__RecordEnd(0, streams);
//
// Severities and thresholds. A record has a severity from DRAVIT_DEBUG (0) to DRAVIT_FATAL (5). A
// threshold admits the records whose severity is not below it; DRAVIT_OFF (6) admits none. Each scope
// has its own threshold, and each destination of the scope (log file, dialog box) its own; a record
// reaches a destination when both admit it. DRAVIT_DEBUG (0) is for traces wanted only while a
// scope is at debug level (the journal writers'). The key-media and key-store code calls its traces
// debug traces but writes them at severity 1, and so they are: DRAVIT_MINOR, shown while the scope's
// threshold is 0 or 1.
//
// Scopes. A scope is named; every CDravitSeverity of one name, in any module, shares one scope, so a
// threshold changed by Dravit__Manage is seen at the next check of every caller. A scope exists from
// its first use (static initialisation of the first module naming it) to the end of the program.
// Its thresholds are read from "<scope>.dvc" in the "VQlog" folder when the scope is first made
// (characters of the name outside [A-Za-z0-9_.-] become '_' in the file name); Dravit__Manage writes
// them back. A ".dvc" file holds lines "severity=<n>", "file=<n>" and "box=<n>" (a number 0..6 or a
// severity's name), "scope=<name>" and "#" comments; a line it cannot use is reported on standard
// error and the others apply. Defaults: scope DRAVIT_WARNING, log file DRAVIT_DEBUG, dialog box
// DRAVIT_OFF.
//
// Destinations.
// - Log file: "<module>.log" in the "VQlog" folder of the program's folder (NBX_HOME), <module>
//   being the name of the module given to Dravit__RecordBegin (the shared object that holds the given
//   address, without "lib" and ".so"), or of the program when the module is null. A record is written
//   whole, once it ends. When the file holds more than its banner and the record would take it past
//   the size cap, the file ends with a line "======== END ========", is renamed "<module>.old.log"
//   (replacing the older one) and a new "<module>.log" starts with a line "======== REWIND ========"
//   before the record. A record larger than the cap is written whole into the new file. A log that
//   exists when a process first writes to it is continued, its size counted against the cap. The cap
//   is the DWORD "LogSizeCap" (bytes, at least 4096, default 1048576) of the user's registry key
//   "SOFTWARE\Dravit", read whenever the file is opened. A log removed or replaced while a process
//   has it open (rotated by another process, say) is reopened within a second.
// - Dialog box: the whole record in a message box through the platform's presenter (caption: the
//   scope's name; icon by severity), shown once the record has ended and the lock is released.
// - Exception: a record asks for it by passing a non-null `exception` to Dravit__RecordBegin,
//   whatever the thresholds and the ".dvc" settings. Its stream is listed last. When the record
//   ends, after the lock and the record's state are released (and after any dialog box), the object
//   passed receives the record (SetRecord) and Dravit__RecordEnd throws a copy of it. Records without
//   an exception argument never throw.
//
// Record layout (the same text in every destination):
//
//   source: <program> | module: <module> | time: <%B %d %Y %H:%M:%S> | compiled: <build date> | modified: <source date>
//   line: <line> | file: <source file> | thread: <thread id> | process: <process id> | scope: <scope> | severity: <SEVERITY> | level: <scope threshold>
//       <body, indented by four spaces>
//
// Severity and level are written as "debug", "minor", "major", "WARNING", "ERROR", "FATAL" (the
// level "off" for DRAVIT_OFF). The header leaves the stream at column 4 of the body's first line, so a
// CKOutMargin at the current position (-1) aligns every line of the body there. A record ends with a
// line break (added when the body lacks one); lines written with no CKOutMargin alive start at the
// body's margin too. Stream positions (tellp, margins) count from the record's start.
//
// Locking. Dravit__RecordBegin takes the library's lock and Dravit__RecordEnd releases it, unless
// bit 0 of the flags (DRAVIT_NOLOCK) is set. The lock is re-entrant: the holder may open nested records
// (each Dravit__RecordEnd closes the innermost record of its thread) and build CKOutMargin objects,
// which register under it. Records of two threads never interleave. The caller must reach
// Dravit__RecordEnd (no exception between the two calls).
#include <atomic>
#include <cstdint>
#include <exception>
#include <ios>
#include <iosfwd>
#include <string>
#include <type_traits>

#define DRAVIT_API __attribute__((visibility("default")))

enum EDravitSeverity : int {
  DRAVIT_DEBUG = 0,
  DRAVIT_MINOR = 1,
  DRAVIT_MAJOR = 2,
  DRAVIT_WARNING = 3,
  DRAVIT_ERROR = 4,
  DRAVIT_FATAL = 5,
  DRAVIT_OFF = 6,  // a threshold that admits no record
};

// Flags of Dravit__RecordBegin and Dravit__RecordEnd.
enum : int { DRAVIT_NOLOCK = 0x1 };

// Destinations of a scope, in the order of their streams.
enum EDravitDestination : int { DRAVIT_DEST_FILE = 0, DRAVIT_DEST_BOX = 1, DRAVIT_DEST_COUNT = 2 };

// The scope handle. Layout fixed: the current threshold first (so the handle's address is also the
// address of the threshold, a 32-bit integer), then the scope's zero-ended name, then the thresholds of
// the destinations. Every field is live: read it at each check.
struct SDravit__Severity {
  std::atomic<std::int32_t> threshold;
  const char* name;
  std::atomic<std::int32_t> destination[DRAVIT_DEST_COUNT];
};
static_assert(std::is_standard_layout_v<SDravit__Severity>);
static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t));

class DRAVIT_API CDravitException : public std::exception {
 public:
  CDravitException();
  explicit CDravitException(std::string record, int severity = DRAVIT_ERROR, std::string scope = {});
  CDravitException(const CDravitException&);
  CDravitException& operator=(const CDravitException&);
  ~CDravitException() override;

  // The record's whole text (header and body).
  const char* what() const noexcept override;
  const std::string& GetRecord() const { return m_record; }
  int GetSeverity() const { return m_severity; }
  const std::string& GetScope() const { return m_scope; }
  void SetRecord(std::string record, int severity, std::string scope);

 private:
  std::string m_record;
  int m_severity = DRAVIT_ERROR;
  std::string m_scope;
};

// A named report scope. Objects of one name share one scope; destroying the object leaves the scope
// (other modules may still hold it).
class DRAVIT_API CDravitSeverity {
 public:
  explicit CDravitSeverity(const char* scopeName);
  ~CDravitSeverity();
  CDravitSeverity(const CDravitSeverity&) = delete;
  CDravitSeverity& operator=(const CDravitSeverity&) = delete;

  operator SDravit__Severity*() const { return m_scope; }
  const char* GetName() const { return m_scope->name; }
  int GetThreshold() const { return m_scope->threshold.load(std::memory_order_relaxed); }
  // Changes the live threshold (not saved; Dravit__Manage saves).
  void SetThreshold(int threshold);
  bool Admits(int severity) const { return severity >= GetThreshold(); }

 private:
  SDravit__Severity* m_scope;
};

// Opens a record of `scope` (created when no module made it yet) at `severity`. `module`: an address
// inside the module writing the record (a function or variable of it), or null for the program.
// sourceDate / buildDate: texts written as they stand (null: empty). Stores through `outStreams` the
// null-ended list of the streams of the destinations that admit the record (only the null when none);
// the list lives until Dravit__RecordEnd. Returns the number of streams.
DRAVIT_API int Dravit__RecordBegin(int flags, const char* scope, int severity, const void* module,
                                   const char* sourceFile, int line, const char* sourceDate,
                                   const char* buildDate, std::ostream*** outStreams,
                                   CDravitException* exception);

// Completes the innermost open record of the calling thread on every destination and closes it, from
// the library's own record state (`streams` is not read). Releases the lock its Dravit__RecordBegin
// took, then shows the dialog box, then throws the record's exception when one was asked for.
DRAVIT_API void Dravit__RecordEnd(int flags, std::ostream** streams);

// Shows the modal management sheet (threshold per scope, thresholds of its destinations); on OK the
// thresholds take effect at once and are saved in the scopes' ".dvc" files. `parent`: 0 or the parent
// widget. Returns 1 (OK), 2 (Cancel), or -1 when the sheet cannot be shown (no user interface).
DRAVIT_API int Dravit__Manage(void* parent);

// While it lives, every line written to `stream` after a line break starts at the margin: the column
// of the stream position `margin` within its line, or of the current position when `margin` is -1.
// Registrations nest per stream; the innermost applies. A stream that is not one of the library's is
// left as it is.
class DRAVIT_API CKOutMargin {
 public:
  CKOutMargin(std::ostream* stream, std::streamoff margin = -1);
  virtual ~CKOutMargin();
  CKOutMargin(const CKOutMargin&) = delete;
  CKOutMargin& operator=(const CKOutMargin&) = delete;

 private:
  std::ostream* m_stream;
  void* m_entry;
};

// Name of a severity as the header writes it ("debug" .. "FATAL", "off").
DRAVIT_API const char* Dravit__SeverityName(int severity);
