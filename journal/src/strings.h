#pragma once
// The journal library's string table (module "journal").
namespace nbx::journal {

inline constexpr const char* kModule = "journal";

enum : unsigned {
  kStrBefore = 17,
  kStrAfter = 18,
  kStrReuseQuestion = 47,  // %1 the full file, %2 the next file, %3 its last write, %4 the lifetime in days
  kStrNone = 48,
};

// Registers the table; done when the library is loaded, callable again.
void registerJournalStrings();

}  // namespace nbx::journal
