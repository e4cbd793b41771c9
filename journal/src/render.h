#pragma once
// The bytes of journal records: header, labels and the rendering of each value kind.
#include <string>
#include <string_view>
#include <vector>

#include "journal/params.h"

namespace nbx::journal::render {

inline constexpr const char* kLineEnd = "\r\n";

// The texts of the library's string table that records use.
struct Texts {
  std::string none;    // an empty value
  std::string before;  // behind a label, the value before a change
  std::string after;   // behind a label, the value after a change
};
Texts texts();

// Appends a UTF-8 text in the ANSI code page.
void appendAnsi(std::string& out, std::string_view utf8);

// The title of a format ("Title#Label#...#") and its labels (the texts between consecutive "#").
std::string_view title(std::string_view format);
std::vector<std::string_view> labels(std::string_view format);

// The three header lines.
void header(std::string& out, std::string_view time, std::string_view title, int id,
            const std::vector<std::string>& classes);

// Appends the rendering of element `i` of `list`; the line holding it began at out[lineStart].
// False when the element has no value of its kind.
bool value(std::string& out, const COneRowParam& list, int i, size_t lineStart, const Texts& t);

// The label lines of a plain record: returns 0, 3 (ended at a misfit) or 4 (bare labels).
int plainBody(std::string& out, std::string_view format, const CParamsList& values, int addStatus, const Texts& t);

// The label lines of a modified record; `changed` is before.ModifiedParams(after). Returns 0 or 3.
int modifiedBody(std::string& out, std::string_view format, const CParamsList& identification,
                 const CParamsList& before, const CParamsList& after, const CParamsList& changed, const Texts& t);

}  // namespace nbx::journal::render
