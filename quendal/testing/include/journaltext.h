#pragma once
// The journal's current file as written so far (the journal is closed first so that every record
// is on disk).
#include <fstream>
#include <sstream>
#include <string>

#include "journal/journal.h"
#include "platform/base/paths.h"

namespace nbx::test {

inline std::string JournalText() {
  nbx::journal::close();
  std::ifstream in(nbx::paths::join(nbx::journal::folder(), nbx::journal::fileName(0)), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace nbx::test
