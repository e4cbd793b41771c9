#pragma once
// A private home with its own settings and a scripted presenter for each journal test; the journal
// starts afresh in each.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "journal/journal.h"
#include "platform/base/paths.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"

class JournalTest : public ::testing::Test {
 protected:
  JournalTest() { nbx::journal::close(); }
  ~JournalTest() override { nbx::journal::close(); }

  static std::string section() { return nbx::journal::profileSection(); }
  static void setOption(const char* name, std::uint32_t v) {
    nbx::registry::setDword(nbx::registry::Root::CurrentUser, section(), name, v);
  }
  static void setOptions(const nbx::journal::Options& o) { ASSERT_TRUE(nbx::journal::storeOptions(o)); }

  static std::string path(int n) { return nbx::paths::join(nbx::journal::folder(), nbx::journal::fileName(n)); }
  static std::string read(int n = 0) {
    std::ifstream in(path(n), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The file's text with each header's time (24 characters after the first star line) as "<time>".
  static std::string untimed(std::string s) {
    for (size_t pos = 0; (pos = s.find("*\r\n", pos)) != std::string::npos;) {
      pos += 3;
      if (pos + 24 <= s.size() && s.compare(pos + 24, 3, " : ") == 0) s.replace(pos, 24, "<time>");
      size_t end = s.find("\r\n", pos);  // the header line; the second star line follows
      pos = s.find("*\r\n", end);
      if (pos == std::string::npos) break;
      pos += 3;
    }
    return s;
  }
  // The three header lines as written, with the time as "<time>".
  static std::string header(const std::string& line) {
    std::string stars(line.size() - 6 + 24 + 1, '*');
    return stars + "\r\n" + line + "\r\n" + stars + "\r\n";
  }

  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
};
