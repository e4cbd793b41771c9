/*
 * Builds the lists of values a journal record is made of and tracks which of these objects are
 * alive. Every row and row list enters its address in a table on construction and leaves it on
 * destruction; pointers taken from variable arguments are looked up there before they are read as
 * such objects. A specifier string is walked two characters at a time, each pair giving the kind
 * of the next argument. Elements are either owned, and then freed by Clear(), or belong to the
 * caller. One set of recursive comparisons serves both Equals() and ModifiedParams().
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "journal/params.h"
#include "live.h"

namespace nbx::journal::live {
namespace {

// The live objects by address: open addressing with linear probing, so that making and freeing a
// row costs no allocation of its own. A slot holds nothing, a departed object (kGone) or an object.
struct Slot {
  const void* p = nullptr;
  Kind kind = Kind::Row;
};
// No object lies at address 1, so it can mark a slot whose object left; is() refuses it as input.
const void* const kGone = reinterpret_cast<const void*>(std::uintptr_t{1});

struct Table {
  std::mutex mu;
  std::vector<Slot> slots;  // a power of two in size, at most half taken (objects and departed)
  // live counts objects; taken also counts departed slots and falls only when growLocked()
  // rebuilds the table.
  std::size_t live = 0, taken = 0;
};

Table& table() {
  static Table* t = new Table;  // outlives every static row of the program
  return *t;
}

// The mask keeps only the low bits, which are much alike in aligned addresses, so the high bits
// are folded down into them.
std::size_t hashOf(const void* p) {
  auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

// Probes past departed slots and stops at an empty one. At least half the slots are empty, so the
// loop ends for an absent address too.
Slot* findLocked(Table& t, const void* p) {
  if (t.slots.empty()) return nullptr;
  const std::size_t mask = t.slots.size() - 1;
  for (std::size_t i = hashOf(p) & mask;; i = (i + 1) & mask) {
    if (t.slots[i].p == p) return &t.slots[i];
    if (!t.slots[i].p) return nullptr;
  }
}

// Puts `p`, known absent, in the first free or departed slot of its probe.
void insertLocked(Table& t, const void* p, Kind k) {
  const std::size_t mask = t.slots.size() - 1;
  for (std::size_t i = hashOf(p) & mask;; i = (i + 1) & mask) {
    Slot& s = t.slots[i];
    if (s.p && s.p != kGone) continue;
    if (!s.p) ++t.taken;
    s = {p, k};
    ++t.live;
    return;
  }
}

// Rebuilds the table without its departed slots, so it may keep its size: 10 objects and 22
// departed in 64 slots need 44 and stay at 64, while 32 objects need 132 and get 256.
void growLocked(Table& t) {
  std::vector<Slot> old;
  old.swap(t.slots);
  std::size_t size = 64;
  while (size < (t.live + 1) * 4) size *= 2;
  t.slots.assign(size, Slot{});
  t.live = t.taken = 0;
  for (const Slot& s : old)
    if (s.p && s.p != kGone) insertLocked(t, s.p, s.kind);
}

}  // namespace

void add(const void* p, Kind k) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  // A known address only changes its kind; this is how a row under construction becomes a
  // parameter list.
  if (Slot* s = findLocked(t, p)) {
    s->kind = k;
    return;
  }
  // Also creates the table, as 2 exceeds a size of 0. In 64 slots the 33rd taken one triggers
  // growth, 66 being more than 64.
  if ((t.taken + 1) * 2 > t.slots.size()) growLocked(t);
  insertLocked(t, p, k);
}

void set(const void* p, Kind k) { add(p, k); }

void remove(const void* p) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  if (Slot* s = findLocked(t, p)) {
    // Marked as departed, not emptied: an empty slot would end the search for objects placed
    // further along the same probe.
    s->p = kGone;
    --t.live;
  }
}

static bool is(const void* p, bool (*want)(Kind)) {
  // Null and kGone must be turned away here, since findLocked() would match them with an empty or
  // departed slot.
  if (!p || p == kGone) return false;
  auto& t = table();
  std::lock_guard lock(t.mu);
  const Slot* s = findLocked(t, p);
  return s && want(s->kind);
}

bool any(const void* p) {
  return is(p, [](Kind) { return true; });
}
bool row(const void* p) {
  return is(p, [](Kind k) { return k == Kind::Row || k == Kind::ParamsList; });
}
bool paramsList(const void* p) {
  return is(p, [](Kind k) { return k == Kind::ParamsList; });
}
bool rows(const void* p) {
  return is(p, [](Kind k) { return k == Kind::Rows; });
}

}  // namespace nbx::journal::live

namespace live = nbx::journal::live;

namespace {

// The lower-case kind letter of the pair "%" and letter at `p`; 0 when it is not one of the four.
int kindAt(const char* p) {
  // A lone % at the end is refused, so callers stepping by two never jump over the terminating
  // null.
  if (p[0] != '%' || !p[1]) return 0;
  int k = p[1] | 0x20;
  return k == kJournalKindText || k == kJournalKindTextList || k == kJournalKindRow || k == kJournalKindRows ? k : 0;
}

// Takes the next value of kind `k` from `ap`; null when it does not fit its kind. `self` may not
// contain itself.
const void* takeValue(int k, va_list& ap, const void* self) {
  switch (k) {
    case kJournalKindText: {
      const char* v = va_arg(ap, const char*);
      // A live row or row list in the place of a text shows that specifiers and arguments do not
      // match.
      return v && !live::any(v) ? v : nullptr;
    }
    case kJournalKindTextList: {
      const CStringArray* v = va_arg(ap, const CStringArray*);
      return v && !live::any(v) ? v : nullptr;
    }
    case kJournalKindRow: {
      const COneRowParam* v = va_arg(ap, const COneRowParam*);
      return v != self && live::row(v) ? v : nullptr;
    }
    case kJournalKindRows: {
      const CMultiRowsParam* v = va_arg(ap, const CMultiRowsParam*);
      return live::rows(v) ? v : nullptr;
    }
  }
  return nullptr;
}

}  // namespace

// ---- COneRowParam

COneRowParam::COneRowParam() { live::add(this, live::Kind::Row); }

COneRowParam::COneRowParam(const char* specifiers, ...) {
  live::add(this, live::Kind::Row);
  va_list ap;
  va_start(ap, specifiers);
  // The result is dropped: bad specifiers leave the row empty, a bad value leaves those before it.
  if (specifiers) COneRowParam::AddElements(specifiers, ap);
  va_end(ap);
}

COneRowParam::COneRowParam(const COneRowParam& other) {
  live::add(this, live::Kind::Row);
  CopyFrom(other);
}

COneRowParam& COneRowParam::operator=(const COneRowParam& other) {
  if (this != &other) {
    COneRowParam tmp(other);  // copy first: `other` may be held by this row
    Clear();
    swapValues(tmp);
  }
  return *this;
}

// Swaps with a fresh row, so other ends empty but alive.
COneRowParam::COneRowParam(COneRowParam&& other) {
  live::add(this, live::Kind::Row);
  swapValues(other);
}

COneRowParam& COneRowParam::operator=(COneRowParam&& other) {
  if (this != &other) {
    COneRowParam taken(std::move(other));  // taken first: `other` may be held by this row
    Clear();
    swapValues(taken);
  }
  return *this;
}

void COneRowParam::AppendText(std::string text) { m_elements.push_back({kJournalKindText, StoreText(text), true}); }

// Makes the row independent of the caller's objects by replacing each borrowed value with its own
// copy, in place. Needed before a row is kept beyond the call that filled it.
void COneRowParam::OwnReferences() {
  for (auto& e : m_elements) {
    if (e.owned || e.kind == kJournalKindUnchanged || !e.value) continue;
    e.value = e.kind == kJournalKindText ? StoreText(static_cast<const char*>(e.value)) : copyOf(e.kind, e.value);
    e.owned = true;
  }
}

// A chunk of owned texts, each followed by its terminating null; chunks never move.
struct COneRowParam::TextChunk {
  TextChunk* next;
  std::size_t size, used;
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

// Returned pointers stay valid until Clear() frees the chunks. Only the newest chunk is tried;
// space left in older ones is not used.
const char* COneRowParam::StoreText(std::string_view text) {
  // A small first chunk (most rows hold a few short texts), then each twice the last, up to 2 KB.
  constexpr std::size_t kFirst = 64 - sizeof(TextChunk), kLargest = 2048;
  const std::size_t need = text.size() + 1;
  if (!m_texts || m_texts->size - m_texts->used < need) {
    // With a 24-byte header the sizes run 40, 80, 160 and so on up to 2048. A text of 5000
    // characters gets a chunk of 5001 bytes, after which the next is 2048 again.
    const std::size_t size = std::max(need, m_texts ? std::min(m_texts->size * 2, kLargest) : kFirst);
    m_texts = new (::operator new(sizeof(TextChunk) + size)) TextChunk{m_texts, size, 0};
  }
  char* p = m_texts->data() + m_texts->used;
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  m_texts->used += need;
  return p;
}

// Texts and elements move together, as owned text elements point into the chunks.
void COneRowParam::swapValues(COneRowParam& other) {
  m_elements.swap(other.m_elements);
  std::swap(m_texts, other.m_texts);
}

COneRowParam::~COneRowParam() {
  Clear();
  live::remove(this);
}

void COneRowParam::Clear() {
  for (auto& e : m_elements) {
    if (!e.owned) continue;
    // Owned texts need no case: they go with the chunks below.
    switch (e.kind) {
      case kJournalKindTextList: delete static_cast<const CStringArray*>(e.value); break;
      case kJournalKindRow: delete static_cast<const COneRowParam*>(e.value); break;
      case kJournalKindRows: delete static_cast<const CMultiRowsParam*>(e.value); break;
    }
  }
  m_elements.clear();
  while (m_texts) {
    TextChunk* next = m_texts->next;
    ::operator delete(m_texts);
    m_texts = next;
  }
}

void COneRowParam::CopyFrom(const COneRowParam& other) {
  for (const auto& e : other.m_elements) {
    // A borrowed value stays borrowed, so the copy points to the same object of the caller; owned
    // values are copied in depth.
    if (!e.owned) {
      m_elements.push_back(e);
      continue;
    }
    // Keeps the place of an element that has no value to copy, so later positions do not shift.
    if (!AppendCopy(e.kind, e.value)) m_elements.push_back({e.kind, nullptr, false});
  }
}

const void* COneRowParam::copyOf(int kind, const void* value) {
  switch (kind) {
    case kJournalKindTextList: return new CStringArray(*static_cast<const CStringArray*>(value));
    case kJournalKindRow: {
      // A deep copy: every value of the copy is owned by it.
      auto* src = static_cast<const COneRowParam*>(value);
      COneRowParam* copy = live::paramsList(src) ? new CParamsList : new COneRowParam;
      for (int i = 0; i < src->GetCount(); ++i) {
        const Element* e = src->ElementAt(i);
        const void* v = e->kind == kJournalKindText ? static_cast<const void*>(src->GetTextAt(i)) : e->value;
        if (e->kind == kJournalKindUnchanged)
          copy->AppendUnchanged();
        else
          copy->AppendCopy(e->kind, v);
      }
      return copy;
    }
    case kJournalKindRows: return new CMultiRowsParam(*static_cast<const CMultiRowsParam*>(value));
  }
  return nullptr;
}

// Adds an owned copy; returns false and adds nothing when the value is null or its kind cannot be
// copied.
bool COneRowParam::AppendCopy(int kind, const void* value) {
  if (!value) return false;
  const void* copy = kind == kJournalKindText ? StoreText(static_cast<const char*>(value)) : copyOf(kind, value);
  if (!copy) return false;
  m_elements.push_back({kind, copy, true});
  return true;
}

int COneRowParam::Add(const char* specifiers, ...) {
  if (!specifiers) return kParamsOk;
  va_list ap;
  va_start(ap, specifiers);
  int r = AddElements(specifiers, ap);
  va_end(ap);
  return r;
}

bool COneRowParam::AcceptsKind(int kind) const { return kind == kJournalKindText || kind == kJournalKindTextList; }

// All specifiers are checked before an argument is read, so a bad one adds nothing. A bad value
// stops the second pass, and the values before it stay.
int COneRowParam::AddElements(const char* specifiers, va_list values) {
  if (!specifiers) return kParamsBadSpecifiers;
  for (const char* p = specifiers; *p; p += 2)
    if (int k = kindAt(p); !k || !AcceptsKind(k)) return kParamsBadSpecifiers;
  va_list ap;
  // The caller's list is left alone. The copy is also needed where va_list is an array type, since
  // the parameter is then a pointer and cannot bind to takeValue()'s reference.
  va_copy(ap, values);
  int r = kParamsOk;
  for (const char* p = specifiers; *p; p += 2) {
    const int k = kindAt(p);
    const void* v = takeValue(k, ap, this);
    if (!v) {
      r = kParamsBadValue;
      break;
    }
    AppendReference(k, v);
  }
  va_end(ap);
  return r;
}

const COneRowParam::Element* COneRowParam::ElementAt(int i) const {
  return i >= 0 && i < GetCount() ? &m_elements[static_cast<size_t>(i)] : nullptr;
}

// A position out of range gives the same answer as an unchanged element; GetCount() tells them
// apart.
int COneRowParam::GetKindAt(int i) const {
  const Element* e = ElementAt(i);
  return e ? e->kind : kJournalKindUnchanged;
}

const char* COneRowParam::GetTextAt(int i) const {
  const Element* e = ElementAt(i);
  if (!e || e->kind != kJournalKindText || !e->value) return nullptr;
  return static_cast<const char*>(e->value);
}

const CStringArray* COneRowParam::GetTextListAt(int i) const {
  const Element* e = ElementAt(i);
  return e && e->kind == kJournalKindTextList ? static_cast<const CStringArray*>(e->value) : nullptr;
}

const COneRowParam* COneRowParam::GetRowAt(int i) const {
  const Element* e = ElementAt(i);
  return e && e->kind == kJournalKindRow ? static_cast<const COneRowParam*>(e->value) : nullptr;
}

const CMultiRowsParam* COneRowParam::GetRowsAt(int i) const {
  const Element* e = ElementAt(i);
  return e && e->kind == kJournalKindRows ? static_cast<const CMultiRowsParam*>(e->value) : nullptr;
}

namespace {

// Ends the comparison of rows that refer to each other in a circle. Anything nested deeper counts
// as different.
constexpr int kMaxDepth = 16;

bool equalRows(const COneRowParam& a, const COneRowParam& b, int depth);

bool equalRowLists(const CMultiRowsParam& a, const CMultiRowsParam& b, int depth) {
  if (a.GetCount() != b.GetCount()) return false;
  for (int i = 0; i < a.GetCount(); ++i) {
    const COneRowParam* ra = a.GetRowAt(i);
    const COneRowParam* rb = b.GetRowAt(i);
    if (!ra || !rb || !equalRows(*ra, *rb, depth + 1)) return false;
  }
  return true;
}

bool equalAt(const COneRowParam& a, int i, const COneRowParam& b, int j, int depth) {
  int k = a.GetKindAt(i);
  if (k != b.GetKindAt(j) || depth > kMaxDepth) return false;
  switch (k) {
    case kJournalKindUnchanged: return true;
    case kJournalKindText: {
      const char* x = a.GetTextAt(i);
      const char* y = b.GetTextAt(j);
      return x && y && std::strcmp(x, y) == 0;
    }
    case kJournalKindTextList: {
      const CStringArray* x = a.GetTextListAt(i);
      const CStringArray* y = b.GetTextListAt(j);
      return x && y && *x == *y;
    }
    case kJournalKindRow: {
      const COneRowParam* x = a.GetRowAt(i);
      const COneRowParam* y = b.GetRowAt(j);
      return x && y && equalRows(*x, *y, depth + 1);
    }
    case kJournalKindRows: {
      const CMultiRowsParam* x = a.GetRowsAt(i);
      const CMultiRowsParam* y = b.GetRowsAt(j);
      return x && y && equalRowLists(*x, *y, depth + 1);
    }
  }
  return false;
}

bool equalRows(const COneRowParam& a, const COneRowParam& b, int depth) {
  if (a.GetCount() != b.GetCount()) return false;
  for (int i = 0; i < a.GetCount(); ++i)
    if (!equalAt(a, i, b, i, depth)) return false;
  return true;
}

}  // namespace

bool COneRowParam::Equals(const COneRowParam& other) const { return equalRows(*this, other, 0); }

// ---- CMultiRowsParam

CMultiRowsParam::CMultiRowsParam() { live::add(this, live::Kind::Rows); }

// Delegates first, so the destructor runs and frees the rows already copied if the body throws.
CMultiRowsParam::CMultiRowsParam(const CMultiRowsParam& other) : CMultiRowsParam() {
  for (const COneRowParam* r : other.m_rows) CopyOneRowParam(const_cast<COneRowParam*>(r));
}

CMultiRowsParam& CMultiRowsParam::operator=(const CMultiRowsParam& other) {
  if (this != &other) {
    CMultiRowsParam tmp(other);
    m_rows.swap(tmp.m_rows);
  }
  return *this;
}

CMultiRowsParam::CMultiRowsParam(CMultiRowsParam&& other) : CMultiRowsParam() { m_rows.swap(other.m_rows); }

CMultiRowsParam& CMultiRowsParam::operator=(CMultiRowsParam&& other) {
  if (this != &other) {
    // Emptied before the old rows are deleted, so other does not receive them as it would with a
    // plain swap.
    std::vector<COneRowParam*> taken;
    taken.swap(other.m_rows);
    for (COneRowParam* r : m_rows) delete r;
    m_rows.swap(taken);
  }
  return *this;
}

CMultiRowsParam::~CMultiRowsParam() {
  for (COneRowParam* r : m_rows) delete r;
  live::remove(this);
}

bool CMultiRowsParam::CopyOneRowParam(COneRowParam* row) {
  if (!live::row(row)) return false;
  // Every element is checked before a copy is begun; an unchanged element is refused as well.
  for (int i = 0; i < row->GetCount(); ++i) {
    int k = row->GetKindAt(i);
    if (k != kJournalKindText && k != kJournalKindTextList) return false;
  }
  COneRowParam* copy = nullptr;
  try {
    copy = new COneRowParam;
    for (int i = 0; i < row->GetCount(); ++i) {
      const void* v = row->GetKindAt(i) == kJournalKindText ? static_cast<const void*>(row->GetTextAt(i))
                                                            : static_cast<const void*>(row->GetTextListAt(i));
      if (!copy->AppendCopy(row->GetKindAt(i), v)) {
        delete copy;
        return false;
      }
    }
    m_rows.push_back(copy);
  } catch (const std::bad_alloc&) {
    delete copy;
    return false;
  }
  return true;
}

bool CMultiRowsParam::TakeOneRowParam(COneRowParam&& row) {
  if (!live::row(&row)) return false;
  // Checked before the move, so a refused row keeps its values.
  for (int i = 0; i < row.GetCount(); ++i) {
    int k = row.GetKindAt(i);
    if (k != kJournalKindText && k != kJournalKindTextList) return false;
  }
  COneRowParam* taken = nullptr;
  try {
    taken = new COneRowParam(std::move(row));
    // The list outlives the call, so values borrowed from the caller are copied now.
    taken->OwnReferences();
    m_rows.push_back(taken);
  } catch (const std::bad_alloc&) {
    delete taken;
    return false;
  }
  return true;
}

const COneRowParam* CMultiRowsParam::GetRowAt(int i) const {
  return i >= 0 && i < GetCount() ? m_rows[static_cast<size_t>(i)] : nullptr;
}

bool CMultiRowsParam::Equals(const CMultiRowsParam& other) const { return equalRowLists(*this, other, 0); }

// ---- CParamsList

CParamsList::CParamsList() { live::set(this, live::Kind::ParamsList); }

// The base constructor registers a plain row; set() then corrects the kind.
CParamsList::CParamsList(const CParamsList& other) : COneRowParam(other) { live::set(this, live::Kind::ParamsList); }

CParamsList& CParamsList::operator=(const CParamsList& other) {
  COneRowParam::operator=(other);
  return *this;
}

CParamsList::CParamsList(CParamsList&& other) : COneRowParam(std::move(other)) {
  live::set(this, live::Kind::ParamsList);
}

CParamsList& CParamsList::operator=(CParamsList&& other) {
  COneRowParam::operator=(std::move(other));
  return *this;
}

// Only the base part remains from here on, so the kind goes back to Row; the base destructor
// removes the entry.
CParamsList::~CParamsList() { live::set(this, live::Kind::Row); }

int CParamsList::TakeRow(COneRowParam&& row) {
  // A row taken into itself would own itself.
  if (&row == this) return kParamsBadValue;
  COneRowParam* taken = live::paramsList(&row) ? new CParamsList : new COneRowParam;
  taken->swapValues(row);
  taken->OwnReferences();
  m_elements.push_back({kJournalKindRow, taken, true});
  return kParamsOk;
}

void CParamsList::TakeRows(CMultiRowsParam&& rows) {
  m_elements.push_back({kJournalKindRows, new CMultiRowsParam(std::move(rows)), true});
}

bool CParamsList::AcceptsKind(int) const { return true; }

int CParamsList::Copy(const char* specifiers, ...) {
  if (!specifiers || !*specifiers) return kParamsBadSpecifiers;
  va_list ap;
  va_start(ap, specifiers);
  int r = kParamsOk;
  // Unlike in AddElements(), specifiers are checked one by one while copying, so values before a
  // bad pair stay in the list.
  for (const char* p = specifiers; *p; p += 2) {
    const int k = kindAt(p);
    if (!k) {
      r = kParamsBadSpecifiers;
      break;
    }
    const void* v = takeValue(k, ap, this);
    if (!v) {
      r = kParamsBadValue;
      break;
    }
    try {
      AppendCopy(k, v);
    } catch (const std::bad_alloc&) {
      r = kParamsBadValue;
      break;
    }
  }
  va_end(ap);
  return r;
}

// Compares position by position up to the shorter length and marks equal ones as unchanged, so
// positions match both lists. "a", "b" against "a", "c", "d" gives unchanged, "c"; the "d" is left
// to a comparison of counts.
CParamsList CParamsList::ModifiedParams(CParamsList* after) {
  CParamsList changed;
  if (!live::paramsList(after)) return changed;
  int n = std::min(GetCount(), after->GetCount());
  for (int i = 0; i < n; ++i) {
    if (equalAt(*this, i, *after, i, 0)) {
      changed.AppendUnchanged();
      continue;
    }
    int k = after->GetKindAt(i);
    const void* v = k == kJournalKindText ? static_cast<const void*>(after->GetTextAt(i)) : after->ElementAt(i)->value;
    changed.AppendReference(k, v);
  }
  return changed;
}

// An empty list counts as not modified, which is also what ModifiedParams() returns when after is
// no parameter list.
bool CParamsList::TestOneParamModified() {
  for (const auto& e : m_elements)
    if (e.kind != kJournalKindUnchanged) return true;
  return false;
}
