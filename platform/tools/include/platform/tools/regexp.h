#pragma once
// Stands in for the tools library's regular expressions (CRegExp) on std::regex, ECMAScript syntax
// (as in JavaScript: . * + ? [] [^] () | ^ $ \d \w \s {n,m}), case-sensitive. A search finds the
// expression anywhere in the text unless it is anchored with ^ or $.
#include <memory>
#include <string>

class CRegExp {
 public:
  CRegExp();
  ~CRegExp();
  CRegExp(const CRegExp&) = delete;
  CRegExp& operator=(const CRegExp&) = delete;

  // Compiles the expression; false (and GetError set) when it is not valid.
  bool RegComp(const std::string& expression);
  bool IsCompiled() const { return m_compiled != nullptr; }
  // The position of the first match in `text`; -1 when none (or nothing compiled).
  int RegFind(const std::string& text) const;
  const std::string& GetError() const { return m_error; }

 private:
  struct Compiled;
  std::unique_ptr<Compiled> m_compiled;
  std::string m_error;
};
