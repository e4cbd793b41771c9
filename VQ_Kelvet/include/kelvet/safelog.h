#pragma once
// CSafeLog: a trace log of size-capped records with four severity switches read from settings.
// The file is the user's alone (mode 0600).
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include "kelvet/buffer.h"

class KELVET_API CSafeLog {
 public:
  enum ESeverity { Error, Warning, Major, Minor };

  // Deletes `oldFile`, renames `file` to it (failures ignored), opens a new empty `file`; then reads
  // the DWORD values "Error", "Warning", "Major", "Minor" (non-zero: on) and "FileSize" (the maximum
  // size when non-zero) under the user's settings key `key`.
  CSafeLog(const std::string& file, const std::string& oldFile, std::uint32_t maxSize, const std::string& key);
  ~CSafeLog();
  CSafeLog(const CSafeLog&) = delete;
  CSafeLog& operator=(const CSafeLog&) = delete;

  int m_bError = 1, m_bWarning = 1, m_bMajor = 1, m_bMinor = 0;

  // Sets each switch that `key` holds a value for; the others keep their state.
  void ReadSwitches(const std::string& key);

  // While one lives, the records written (by any thread) are kept and written together when the
  // last one ends: one write for the records of one task.
  class Batch {
   public:
    explicit Batch(CSafeLog* log);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    CSafeLog* m_log;
  };

  bool IsOn(ESeverity severity) const;
  // Opens a record ("-ERROR", "-WARNING" or no mark, the source file's name and the line) when the
  // severity is on: the stream for its text; null when off. The record is written by Close.
  std::ostream* Open(ESeverity severity, const char* sourceFile, int line);
  void Close();

  const std::string& FileName() const { return m_file; }
  std::uint32_t MaxSize() const { return m_maxSize; }

 private:
  void Write(std::string_view text);
  void WriteOut(std::string_view text);
  void OpenFile();
  std::string m_file, m_oldFile;
  std::uint32_t m_maxSize;
  std::recursive_mutex m_mutex;
  int m_fd = -1;
  std::uint64_t m_written = 0;
  int m_batches = 0;
  std::string m_held;  // records written during a batch
  std::ostringstream m_record;
  std::string m_spare;  // the storage of the last record's text
  int m_depth = 0;
  std::int64_t m_stampTime = -1;  // the second m_stamp shows
  char m_stamp[32] = {};
  std::size_t m_stampSize = 0;
  std::string m_head;  // the head of the record being made
};

// Writes one record: SAFELOG_TRACE(log, CSafeLog::Warning, "text " << value);
#define SAFELOG_TRACE(log, severity, expr)                                          \
  do {                                                                             \
    if (std::ostream* kelvetOs_ = (log).Open((severity), __FILE__, __LINE__)) {    \
      *kelvetOs_ << expr;                                                          \
      (log).Close();                                                               \
    }                                                                              \
  } while (0)
