/*
 * Turns formats and parameter lists into the bytes of a record, appended to a string of the
 * caller. A format is split into title and labels; plainBody and modifiedBody then walk the labels
 * and the values side by side, one label to a line. startLine writes the label and returns where
 * the line began, value() renders the element behind it by its kind, and a failure cuts the text
 * back to that start. Texts pass through appendAnsi on the way out, except those of the string
 * table, which are added as they are.
 */
#include "render.h"

#include <cstring>

#include "journal/journal.h"
#include "platform/base/text.h"
#include "platform/ui/strings.h"
#include "strings.h"

namespace nbx::journal::render {
namespace {

// Bounds the recursion through nested rows. value() starts at depth 0 and each nesting adds 1, so
// depth 16 is still rendered and depth 17 makes the whole value fail.
constexpr int kMaxDepth = 16;

// Joins with "-": the texts a, b, c give "a-b-c". An empty list adds nothing here; only value()
// writes the "none" text for it.
void appendList(std::string& out, const CStringArray& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += '-';
    appendAnsi(out, list[i]);
  }
}

bool appendRow(std::string& out, const COneRowParam& row, const Texts& t, int depth);

bool appendRowItem(std::string& out, const COneRowParam& row, int i, const Texts& t, int depth) {
  switch (row.GetKindAt(i)) {
    case kJournalKindText: {
      const char* s = row.GetTextAt(i);
      if (!s) return false;
      appendAnsi(out, s);
      return true;
    }
    case kJournalKindTextList: {
      const CStringArray* l = row.GetTextListAt(i);
      if (!l) return false;
      appendList(out, *l);
      return true;
    }
    case kJournalKindRow: {
      const COneRowParam* r = row.GetRowAt(i);
      return r && appendRow(out, *r, t, depth + 1);
    }
    case kJournalKindRows: {
      const CMultiRowsParam* m = row.GetRowsAt(i);
      if (!m) return false;
      for (int j = 0; j < m->GetCount(); ++j) {
        // Rows are separated by the same "#" as the items within them, so the nesting is
        // flattened: the rows (a, b) and (c) give "a#b#c".
        if (j) out += '#';
        if (!appendRow(out, *m->GetRowAt(j), t, depth + 1)) return false;
      }
      return true;
    }
  }
  return false;
}

bool appendRow(std::string& out, const COneRowParam& row, const Texts& t, int depth) {
  if (depth > kMaxDepth) return false;
  if (row.GetCount() == 0) {
    out += t.none;
    return true;
  }
  for (int i = 0; i < row.GetCount(); ++i) {
    if (i) out += '#';
    if (!appendRowItem(out, row, i, t, depth)) return false;
  }
  return true;
}

// The label, its marker (" (Before) " and the like) and " : ".
size_t startLine(std::string& out, std::string_view label, std::string_view marker) {
  // Taken before the label is added, so that callers can drop the whole line and value() can
  // measure its width.
  size_t start = out.size();
  appendAnsi(out, label);
  appendAnsi(out, marker);
  out += " : ";
  return start;
}

}  // namespace

Texts texts() {
  return {ui::loadString(kModule, kStrNone), ui::loadString(kModule, kStrBefore), ui::loadString(kModule, kStrAfter)};
}

void appendAnsi(std::string& out, std::string_view utf8) {
  for (char c : utf8) {
    // The first byte outside ASCII sends the whole text through the conversion. Nothing has been
    // appended by then, so no part appears twice.
    if (static_cast<unsigned char>(c) >= 0x80) {
      out += nbx::text::toAnsi(utf8);
      return;
    }
  }
  out.append(utf8);
}

std::string_view title(std::string_view format) {
  size_t hash = format.find('#');
  return hash == std::string_view::npos ? format : format.substr(0, hash);
}

std::vector<std::string_view> labels(std::string_view format) {
  std::vector<std::string_view> out;
  size_t pos = format.find('#');
  while (pos != std::string_view::npos) {
    size_t next = format.find('#', pos + 1);
    // A label counts only when a "#" closes it: "T#A#B#" gives A and B, while "T#A" gives none.
    if (next == std::string_view::npos) break;
    out.push_back(format.substr(pos + 1, next - pos - 1));
    pos = next;
  }
  return out;
}

void header(std::string& out, std::string_view time, std::string_view titleText, int id,
            const std::vector<std::string>& classes) {
  // Built apart from out because the stars above it need its length after conversion: a line of 40
  // bytes gets 41 stars.
  std::string line;
  appendAnsi(line, time);
  line += " : ";
  appendAnsi(line, titleText);
  line += " ## ";
  line += std::to_string(id);
  for (const auto& c : classes) {
    line += " : ";
    appendAnsi(line, c);
  }
  // One star per character of the header line, its line end counted as one.
  std::string stars(line.size() + 1, '*');
  out += stars;
  out += kLineEnd;
  out += line;
  out += kLineEnd;
  out += stars;
  out += kLineEnd;
}

bool value(std::string& out, const COneRowParam& list, int i, size_t lineStart, const Texts& t) {
  switch (list.GetKindAt(i)) {
    case kJournalKindText: {
      const char* s = list.GetTextAt(i);
      if (!s) return false;
      if (*s)
        appendAnsi(out, s);
      else
        out += t.none;
      return true;
    }
    case kJournalKindTextList: {
      const CStringArray* l = list.GetTextListAt(i);
      if (!l) return false;
      if (l->empty())
        out += t.none;
      else
        appendList(out, *l);
      return true;
    }
    case kJournalKindRow: {
      const COneRowParam* r = list.GetRowAt(i);
      return r && appendRow(out, *r, t, 0);
    }
    case kJournalKindRows: {
      const CMultiRowsParam* m = list.GetRowsAt(i);
      if (!m) return false;
      if (m->GetCount() == 0) {
        out += t.none;
        return true;
      }
      // Further rows line up under the first one. Behind "A : " the line is 4 bytes long, so each
      // later row starts with 4 spaces.
      std::string indent(out.size() - lineStart, ' ');
      for (int j = 0; j < m->GetCount(); ++j) {
        if (j) {
          out += kLineEnd;
          out += indent;
        }
        if (!appendRow(out, *m->GetRowAt(j), t, 0)) return false;
      }
      return true;
    }
  }
  return false;
}

int plainBody(std::string& out, std::string_view format, const CParamsList& values, int addStatus, const Texts& t) {
  auto ls = labels(format);
  for (size_t n = 0; n < ls.size(); ++n) {
    int i = static_cast<int>(n);
    // With kJournalBadValue the record ends at the first label that has no value. With other
    // states the remaining labels are written bare, and values beyond the last label are ignored.
    if (i >= values.GetCount() && addStatus == kJournalBadValue) return kJournalBadValue;
    size_t start = startLine(out, ls[n], {});
    if (i < values.GetCount() && !value(out, values, i, start, t)) {
      // Removes the label and anything half rendered; the complete lines before it stay in the
      // record.
      out.resize(start);
      return kJournalBadValue;
    }
    out += kLineEnd;
  }
  return addStatus == kJournalBadValue || addStatus == kJournalBadSpecifiers ? addStatus : kJournalOk;
}

int modifiedBody(std::string& out, std::string_view format, const CParamsList& identification,
                 const CParamsList& before, const CParamsList& after, const CParamsList& changed, const Texts& t) {
  auto ls = labels(format);
  size_t label = 0;
  // The identification values use up the first labels, and the loop below goes on with the next
  // one. With 1 of them and the labels A, B, C, index k = 0 belongs to B.
  for (int i = 0; i < identification.GetCount() && label < ls.size(); ++i, ++label) {
    size_t start = startLine(out, ls[label], {});
    if (!value(out, identification, i, start, t)) {
      out.resize(start);
      return kJournalBadValue;
    }
    out += kLineEnd;
  }
  for (int k = 0; label < ls.size(); ++k, ++label) {
    bool inChanged = k < changed.GetCount();
    // An unchanged value gets no lines, but the loop still advances the label, which keeps labels
    // and values in step.
    if (inChanged && changed.GetKindAt(k) == kJournalKindUnchanged) continue;
    bool hasBefore = k < before.GetCount();
    bool hasAfter = inChanged || k < after.GetCount();
    // Labels beyond the end of the lists get no lines at all. If just one side has a value, both
    // lines are written and the other one stays bare.
    if (!hasBefore && !hasAfter) continue;
    const CParamsList& afterList = inChanged ? changed : after;
    size_t start = startLine(out, ls[label], t.before);
    if (hasBefore && !value(out, before, k, start, t)) {
      out.resize(start);
      return kJournalBadValue;
    }
    out += kLineEnd;
    start = startLine(out, ls[label], t.after);
    if (hasAfter && !value(out, afterList, k, start, t)) {
      out.resize(start);
      return kJournalBadValue;
    }
    out += kLineEnd;
  }
  return kJournalOk;
}

}  // namespace nbx::journal::render
