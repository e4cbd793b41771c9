#pragma once
// The journal library's string table (module "journal").
namespace nbx::journal {

inline constexpr const char* kModule = "journal";

enum : unsigned {
  kStrBefore = 17,
  kStrAfter = 18,
  kStrReuseQuestion = 47,  // %1 the full file, %2 the next file, %3 its last write, %4 the lifetime in days
  kStrNone = 48,

  // The options dialog.
  kStrOptionsCaption = 100,
  kStrOnlyHighLevel = 101,
  kStrFileSize = 102,
  kStrFileNumber = 103,
  kStrLifetime = 104,
  kStrInformationLevel = 105,
  kStrOk = 106,
  kStrCancel = 107,
  kStrReadOnly = 108,
  kStrOutOfRange = 109,  // %1 the least, %2 the greatest value

  // The information sheet.
  kStrInfoCaption = 110,
  kStrFilesPage = 111,
  kStrFolder = 112,
  kStrColumnName = 113,
  kStrColumnSize = 114,
  kStrColumnWritten = 115,
  kStrColumnCurrent = 116,
  kStrDelete = 117,
  kStrDeleteQuestion = 118,  // %1 the names, one a line
  kStrDeleteFailed = 119,    // %1 the names
  kStrSummary = 120,         // %1 level, %2 size, %3 number, %4 days, %5 only high level
  kStrYes = 121,
  kStrNo = 122,
};

// Registers the table; done when the library is loaded, callable again.
void registerJournalStrings();

}  // namespace nbx::journal
