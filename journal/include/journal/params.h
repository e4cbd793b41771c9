#pragma once
// The values of a journal record: rows of texts and lists of texts (COneRowParam), lists of rows
// (CMultiRowsParam) and the parameter lists of modified records (CParamsList).
//
// Each value carries a kind, named in a specifiers text by two characters per value, "%" and a
// letter (either case), with nothing between values:
//   %s  a text            const char*
//   %a  a list of texts   CStringArray*
//   %o  a row             COneRowParam*   (only in a CParamsList)
//   %m  several rows      CMultiRowsParam* (only in a CParamsList)
// A value "does not fit its kind" when it is null, or when it is one of this library's objects of
// another class (a row passed as a text, a list of rows passed as a row, ...). The library keeps
// track of its live rows and lists of rows for that test, so it never reads through a pointer that
// is not what it claims to be. A pointer of a type foreign to the library passed for %a cannot be
// told apart and is the caller's fault.
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

// The list of texts that "%a" values pass (MFC's string array).
using CStringArray = std::vector<std::string>;

// Value kinds as stored in rows and lists (the letter in lower case); kJournalKindUnchanged marks an
// element of CParamsList::ModifiedParams that is equal in both lists and has no value.
enum : int {
  kJournalKindUnchanged = -1,
  kJournalKindText = 's',
  kJournalKindTextList = 'a',
  kJournalKindRow = 'o',
  kJournalKindRows = 'm',
};

// Result codes of the value operations.
enum : int {
  kParamsOk = 0,
  kParamsBadValue = 3,       // a value does not fit its specifier (the values before it stay)
  kParamsBadSpecifiers = 4,  // null, empty (Copy) or malformed specifiers
};

class CMultiRowsParam;

// An ordered row of values. Values added with the constructor, Add or AddElements are referenced:
// they must outlive the row's use. Values the library copies (CParamsList::Copy, copies of rows)
// are owned and freed with the row.
class COneRowParam {
 public:
  COneRowParam();
  // Builds the row from "%s"/"%a" specifiers and one non-null value for each. A null or malformed
  // specifiers text leaves the row empty; a value that does not fit its specifier ends the row
  // before it.
  explicit COneRowParam(const char* specifiers, ...);
  // Copies keep referenced values referenced and copy the owned ones.
  COneRowParam(const COneRowParam& other);
  COneRowParam& operator=(const COneRowParam& other);
  // Moves keep every value as it was (owned or referenced) and leave `other` empty.
  COneRowParam(COneRowParam&& other);
  COneRowParam& operator=(COneRowParam&& other);
  virtual ~COneRowParam();

  // Appends an owned text.
  void AppendText(std::string text);

  // Appends one value per specifier, by reference. Null specifiers: 0, nothing appended; malformed:
  // 4, nothing appended; a misfit value: 3, the values before it stay appended.
  int Add(const char* specifiers, ...);
  // The operation behind Add. A row accepts %s and %a; a CParamsList also %o and %m. Null or
  // malformed specifiers: 4, nothing appended; a misfit value: 3, the values before it stay.
  virtual int AddElements(const char* specifiers, va_list values);

  // Reading back, in order from the first element. Out-of-range positions and other kinds read as
  // null.
  int GetCount() const { return static_cast<int>(m_elements.size()); }
  int GetKindAt(int i) const;
  const char* GetTextAt(int i) const;
  const CStringArray* GetTextListAt(int i) const;
  const COneRowParam* GetRowAt(int i) const;
  const CMultiRowsParam* GetRowsAt(int i) const;

  // True when both hold the same kinds with equal values, element by element (texts exactly).
  bool Equals(const COneRowParam& other) const;

 protected:
  struct Element {
    int kind = kJournalKindUnchanged;
    const void* value = nullptr;
    bool owned = false;
  };

  // The kinds this class accepts in AddElements.
  virtual bool AcceptsKind(int kind) const;
  // Appends an owned deep copy of `value` of `kind` (which must fit). Returns false on a misfit.
  bool AppendCopy(int kind, const void* value);
  // An owned deep copy of `value` of `kind` (a list of texts, a row or rows); null for another kind.
  static const void* copyOf(int kind, const void* value);
  // A copy of `text` among the row's owned texts, which stay in place until the row is cleared.
  const char* StoreText(std::string_view text);
  void AppendReference(int kind, const void* value) { m_elements.push_back({kind, value, false}); }
  void AppendUnchanged() { m_elements.push_back({kJournalKindUnchanged, nullptr, false}); }
  // Replaces each referenced value by an owned copy of it.
  void OwnReferences();
  const Element* ElementAt(int i) const;
  void Clear();

  std::vector<Element> m_elements;

 private:
  struct TextChunk;
  void CopyFrom(const COneRowParam& other);
  // Exchanges the values and the owned texts they point into.
  void swapValues(COneRowParam& other);
  TextChunk* m_texts = nullptr;
  friend class CMultiRowsParam;
  friend class CParamsList;
};

// An ordered list of rows, each owned.
class CMultiRowsParam {
 public:
  CMultiRowsParam();
  CMultiRowsParam(const CMultiRowsParam& other);
  CMultiRowsParam& operator=(const CMultiRowsParam& other);
  CMultiRowsParam(CMultiRowsParam&& other);
  CMultiRowsParam& operator=(CMultiRowsParam&& other);
  virtual ~CMultiRowsParam();

  // Appends a deep copy of `row` (every text and list of texts copied) as the last row. False, with
  // nothing appended, for a null row, a row holding a value that is neither a text nor a list of
  // texts, or when memory runs out.
  bool CopyOneRowParam(COneRowParam* row);
  // As CopyOneRowParam, the row's values moved instead (its referenced ones copied); `row` is left
  // empty when it was appended.
  bool TakeOneRowParam(COneRowParam&& row);

  int GetCount() const { return static_cast<int>(m_rows.size()); }
  const COneRowParam* GetRowAt(int i) const;
  bool Equals(const CMultiRowsParam& other) const;

 private:
  std::vector<COneRowParam*> m_rows;
};

// The parameter list of a record: a row whose values may be of all four kinds.
class CParamsList : public COneRowParam {
 public:
  CParamsList();
  CParamsList(const CParamsList& other);
  CParamsList& operator=(const CParamsList& other);
  CParamsList(CParamsList&& other);
  CParamsList& operator=(CParamsList&& other);
  ~CParamsList() override;

  // Appends an owned copy of each value. 0 when all were appended; 4 for null or empty specifiers
  // or a specifier that is not one of the four; 3 for a value that does not fit. Appending stops at
  // the failing specifier and what was appended before it stays.
  int Copy(const char* specifiers, ...);
  // Append a row ("%o") or a list of rows ("%m") as Copy does, their values moved in instead (a
  // row's referenced values copied); the argument is left empty. The list itself is refused (3).
  int TakeRow(COneRowParam&& row);
  void TakeRows(CMultiRowsParam&& rows);

  // Called on the before list: element by element up to the shorter list, the element of `after`
  // (referenced, with its kind) where the two differ in kind or value, kJournalKindUnchanged with no
  // value where they are equal. The result refers to `after`'s values.
  CParamsList ModifiedParams(CParamsList* after);
  // True when at least one element has a kind other than kJournalKindUnchanged.
  bool TestOneParamModified();

 protected:
  bool AcceptsKind(int kind) const override;
};
