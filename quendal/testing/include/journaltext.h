#pragma once
// The journal of a test: set to its fullest, and its current file as written so far (the journal
// is closed first so that every record is on disk).
#include <fstream>
#include <sstream>
#include <string>

#include "journal/journal.h"
#include "platform/base/paths.h"

namespace nbx::test {

// Closes the journal (one left open writes into an earlier test's home) and has every label of the
// records written.
inline void UseFullJournal() {
  nbx::journal::close();
  nbx::journal::Options full;
  full.informationLevel = 3;
  nbx::journal::storeOptions(full);
}

inline std::string JournalText() {
  nbx::journal::close();
  std::ifstream in(nbx::paths::join(nbx::journal::folder(), nbx::journal::fileName(0)), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace nbx::test
