/*
 * Compiles an expression with std::regex and reports where it first matches. RegComp has to
 * succeed before RegFind can find anything, and regex errors become false or -1.
 */
#include "platform/tools/regexp.h"

// GCC 12 reports a false "may be used uninitialized" inside libstdc++'s regex compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

struct CRegExp::Compiled {
  std::regex re;
};

CRegExp::CRegExp() = default;
// Defined here, where Compiled is complete, as unique_ptr needs that to delete it.
CRegExp::~CRegExp() = default;

bool CRegExp::RegComp(const std::string& expression) {
  // Dropped first, so a failed compile leaves no earlier expression in use.
  m_compiled.reset();
  m_error.clear();
  try {
    m_compiled = std::make_unique<Compiled>(Compiled{std::regex(expression, std::regex::ECMAScript)});
  } catch (const std::regex_error& e) {
    m_error = e.what();
    return false;
  }
  return true;
}

int CRegExp::RegFind(const std::string& text) const {
  if (!m_compiled) return -1;
  std::smatch m;
  try {
    if (!std::regex_search(text, m, m_compiled->re)) return -1;
  } catch (const std::regex_error&) {
    return -1;  // too complex for this text
  }
  return static_cast<int>(m.position(0));
}
