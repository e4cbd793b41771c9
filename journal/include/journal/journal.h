#pragma once
// The audit journal: record types (CRecordInfo) written with their values to the journal files
// "Journal0.trf", "Journal1.trf", ... in the "Journal" folder of the home folder, and the journal
// options.
//
// Journal file. Records are appended one after the other; each is written with one write call, so
// records never interleave, whichever threads write. A record is:
//   a star line, the header line, the same star line, then one line per label.
// Header line: local time "%a %b %d %H:%M:%S %Y", " : ", the chosen format's title, " ## ", the id
// in decimal, then " : " and each text of the class list (category, level, further names).
// Every line ends with CR LF (the journal's files are the Windows console's). A star line holds one
// "*" for each character of the header line, its line end counted as one character: the header
// line's characters before its CR LF, plus one. Texts are written in the ANSI code page
// (Windows-1252); a character it cannot hold is written as "?".
//
// Rotation. Before a record is written, a current file that has reached the maximum size moves the
// journal on to the next file number (modulo the file count). A next file that exists and was last
// written less than the files' lifetime ago is reused only when the operator agrees (message 47 of
// the journal's string table, default answer No); a file past its lifetime is reused without a
// question, a missing one is created. The question is asked through nbx::ui::presenter() without
// holding the journal's lock. When the next file cannot be opened, the record goes to the current
// file beyond its size (and the fault to the diagnostic log), so that no record is lost. On start
// the current file is the most recently written journal file below the file count (Journal0.trf
// when there is none); a current file deleted meanwhile is created again by the next record.
//
// Threads. One lock of the library serialises the writing of records and the changes of the
// options; the catalogue's entries may be written from any thread.
#include <string>
#include <vector>

#include "journal/params.h"

// Results of WriteVQRecord and WriteModifiedVQRecord. The Parts' codes are 0 to 8; 20 and 21 are
// this library's own.
enum : int {
  kJournalOk = 0,                   // written, or dropped by the level filter, or nothing changed
  kJournalBadInformationLevel = 1,  // the option "Information Level" is not 1, 2 or 3
  kJournalNotParamsList = 2,        // an argument of WriteModifiedVQRecord is not a CParamsList
  kJournalBadValue = 3,             // a value does not fit its kind: the record ends there
  kJournalBadSpecifiers = 4,        // malformed specifiers: the record is written with its bare labels
  kJournalNoFile = 6,               // no journal file open: nothing written
  kJournalRefused = 8,              // the operator refused the reuse of the next file: nothing written
  kJournalInitFailed = 20,          // the journal could not be started (options or file): nothing
                                    // written; the next call tries again
  kJournalWriteFailed = 21,         // the record could not be written to the file (disk full, ...)
};

// The fields of a record type.
class CRecordInfoBase {
 public:
  virtual ~CRecordInfoBase();

  int GetId() const { return m_nId; }
  // Format 1, 2 or 3 ("Title#Label#Label#"); empty for any other number.
  const std::string& GetFormat(int n) const;
  const std::string& GetLevel() const { return m_strLevel; }
  // Category, level, then the further class names.
  const std::vector<std::string>& GetClassList() const { return m_classList; }

 protected:
  CRecordInfoBase() = default;
  CRecordInfoBase(const CRecordInfoBase&) = default;
  CRecordInfoBase& operator=(const CRecordInfoBase&) = default;

  std::string m_strWorking;  // the format chosen for the record being written
  int m_nId = 0;
  std::string m_strFormat1, m_strFormat2, m_strFormat3;
  std::string m_strLevel;
  std::vector<std::string> m_classList;
};

// One record type of the journal.
//
// WriteModifiedVQRecord with no journal file open answers 6 like WriteVQRecord (a record that
// cannot be written says so); a record dropped by the level filter answers 0.
class CRecordInfo : public CRecordInfoBase {
 public:
  // The variable part: further class names (const char*), ended by a null pointer that must be
  // passed even when there are none. Null texts count as empty.
  CRecordInfo(int id, const char* format1, const char* format2, const char* format3, const char* category,
              const char* level, ...);
  // Copies every field but the working text and rebuilds the class list.
  CRecordInfo(const CRecordInfo& other);
  CRecordInfo& operator=(const CRecordInfo& other);
  ~CRecordInfo() override;

  // Writes one plain record: the values named by the specifiers (see params.h), one per label of the
  // chosen format. Null specifiers: no values, each label written with nothing behind its " : ".
  // Returns one of the kJournal* codes.
  int WriteVQRecord(const char* specifiers, ...);
  // Writes one modified record: the identification values against the leading labels, then for each
  // further label the before and after values of the elements that differ. Lists of different
  // lengths differ: past the shorter list the missing side is written with nothing behind its colon.
  // Nothing at all is written when no element differs.
  int WriteModifiedVQRecord(CParamsList* identification, CParamsList* before, CParamsList* after);

};

// Loads the options when they are not loaded (a non-zero load status is returned and the outputs
// are left as they were), then stores the five options and returns 0.
int GetJournalOptions(int& onlyHighLevel, int& maxFileSizeKb, int& maxFileCount, int& lifetimeDays,
                      int& informationLevel);

namespace nbx::journal {

// The journal options, as kept in the host application's profile, section "Journal":
//   "Only High Level Security Reporting"  string "Yes" / "No"            default "No"
//   "File Size"                           DWORD, kilobytes 100..1048576  default 1000
//   "File Number"                         DWORD 1..1000                  default 4
//   "Number of days for files keeping"    DWORD 1..3650                  default 14
//   "Information Level"                   DWORD 1..3                     default 1
// On every load a value outside its range (or missing, or of another type) is replaced by its
// default and all five are written back.
struct Options {
  int onlyHighLevel = 0;
  int maxFileSizeKb = 1000;
  int maxFileCount = 4;
  int lifetimeDays = 14;
  int informationLevel = 1;
  bool operator==(const Options&) const = default;
};

// The host application's registry key whose "Journal" section holds the options (under the current
// user), as the application sets it at start-up; default: the key of maker "Corvane" and product
// "Veldmark Domain Manager". Takes effect at the next load.
void setProfileKey(std::string appKey);
std::string profileSection();

// The options in force (loaded when needed). False, with `out` unchanged, when they cannot be
// loaded.
bool options(Options& out);
// Puts `o` in force at once and stores it in the profile. False when a value is out of its range
// (nothing changed) or when the profile could not be written (the options are in force all the
// same).
bool storeOptions(const Options& o);

// The folder of the journal files (created at start), and the name of file number n.
std::string folder();
std::string fileName(int n);

// A journal file as the information sheet shows it.
struct FileInfo {
  std::string name;       // "Journal3.trf"
  long long size = 0;     // bytes
  long long modified = 0; // seconds since 1970
  bool current = false;   // the file records are written to
};
// The journal files of the folder ("Journal<n>.trf"), by number.
std::vector<FileInfo> files();
// Deletes the named journal files (names as files() gives them; anything else is refused). A
// deleted current file is created again by the next record. Returns the names deleted.
std::vector<std::string> deleteFiles(const std::vector<std::string>& names);

// Closes the current file and forgets the loaded options: the next call starts the journal again.
void close();

}  // namespace nbx::journal
