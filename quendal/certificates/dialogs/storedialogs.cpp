/*
 * Provides the dialogs that list, import, edit and delete stored CA certificates and CRLs, written
 * once as templates over the record type. Records travel as vectors of strings whose order is set
 * by RecordFields and SetRecordFields. The management dialog owns the records in m_records and its
 * rows point at them; it opens the import dialog for a new or an existing record and reads the
 * fields back after OK. A change touches the stored file, the in-memory records and the saved
 * store, is undone if the save fails, and reaches the rows and the journal last.
 */
#include "certificates/dialogs/storedialogs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "certificates/helpers.h"
#include "certificates/resource.h"
#include "platform/ui/cursor.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"

namespace nbx::certificates {

namespace ui = nbx::ui;

// The order must match the constructor call in SetRecordFields and the field numbers in the dialog
// designs, which index this vector.
std::vector<std::string> RecordFields(const CACertificate& r) {
  return {r.GetFileName(), r.GetName(),      r.GetComments(),      r.GetIssuer(), r.GetSerialNumber(),
          r.GetSubject(),  r.GetStartDate(), r.GetExpirationDate(), r.GetSha1(),   r.GetSha256()};
}
std::vector<std::string> RecordFields(const CRL& r) {
  return {r.GetFileName(),   r.GetName(),       r.GetComments(), r.GetIssuer(), r.GetSerialNumber(),
          r.GetLastUpdate(), r.GetNextUpdate(), r.GetSha1(),     r.GetSha256()};
}
// Replaces the whole record and reads f[0] to f[9] unchecked, so the vector must hold all ten
// fields; the CRL overload needs nine.
void SetRecordFields(CACertificate& r, const std::vector<std::string>& f) {
  r = CACertificate(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]);
}
void SetRecordFields(CRL& r, const std::vector<std::string>& f) {
  r = CRL(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
}

namespace {
// Changes the displayed form alone; m_fields keeps the text as it was read, and that is what ends
// up in the record.
std::string Shown(const std::string& text, FieldShow show) {
  switch (show) {
    case FieldShow::Lines: return SplitDistinguishedName(text, '/', true);
    case FieldShow::Pairs: return FormatFingerprint(text);
    case FieldShow::Text: break;
  }
  return text;
}
int Error(unsigned id, const std::vector<std::string>& args = {}) {
  return CertificateText::message(id, ui::kMbIconError, args);
}
// These positions hold for both record types, since both RecordFields overloads begin with file,
// name and comments.
constexpr std::size_t kFileField = 0, kNameField = 1, kCommentsField = 2;
}  // namespace

// ---- the import and edit dialog ------------------------------------------------------------------

template <class Record>
CStoreImportDialog<Record>::CStoreImportDialog(const ImportDialogDesign& design, QWidget* parent, const std::string& title)
    : Dialog(design.templateId, parent), m_design(design), m_title(title), m_fields(RecordFields(Record())) {
  using namespace ui::layout;
  auto box = [](const ImportBox& b) {
    return field(b.label, edit(b.id, kReadOnly | (b.multiLine ? kMultiLine : 0u)));
  };
  std::vector<Item> left = {field("Name:", edit(design.nameId)), field("Comments:", edit(design.commentsId, kMultiLine))};
  std::vector<Item> right;
  for (const ImportBox& b : design.left) left.push_back(box(b));
  for (const ImportBox& b : design.right) right.push_back(box(b));
  build(*this, design.caption,
        column({
            row({form({field("File:", edit(design.fileId, kReadOnly))}).grow(1), button(design.browseId, "Browse...")}),
            row({form(left).grow(1), form(right).grow(1)}).grow(1),
            row({stretch(), button(ui::kIdOk, "OK", kDefault), button(ui::kIdCancel, "Cancel")}),
        }));
  resize(ui::dluX(583), ui::dluY(design.height));
  onCommand(design.browseId, [this] { OnBrowse(); });
}

template <class Record>
bool CStoreImportDialog<Record>::OnInitDialog() {
  Dialog::OnInitDialog();
  if (!m_title.empty()) SetWindowText(m_title);
  // OK stays disabled for an import until OnBrowse has read a file; an edit starts with a complete
  // record.
  EnableDlgItem(ui::kIdOk, m_record != nullptr);
  if (!m_record) return true;
  m_fields = RecordFields(*m_record);
  ShowFields();
  SetDlgItemText(m_design.nameId, m_fields[kNameField]);
  SetDlgItemText(m_design.commentsId, m_fields[kCommentsField]);
  // An edit changes just the name and comments, so another file cannot be chosen.
  EnableDlgItem(m_design.browseId, false);
  GotoDlgCtrl(m_design.nameId);
  // False tells the dialog framework that the focus has already been set, here to the name box.
  return false;
}

// Leaves the name and comments boxes alone, so text typed before browsing survives the choice of a
// file.
template <class Record>
void CStoreImportDialog<Record>::ShowFields() {
  SetDlgItemText(m_design.fileId, m_fields[kFileField]);
  for (const auto* boxes : {&m_design.left, &m_design.right})
    for (const ImportBox& b : *boxes) SetDlgItemText(b.id, Shown(m_fields[b.field], b.show));
}

template <class Record>
void CStoreImportDialog<Record>::OnBrowse() {
  ui::FileRequest request;
  request.filter = CertificateText::text(m_design.filter);
  const std::optional<std::string> chosen = ui::presenter().chooseFile(request);
  if (!chosen) return;
  // The file's values go into a copy, so a file that cannot be read leaves the texts as the boxes show them.
  std::vector<std::string> read = m_fields;
  read[kFileField] = *chosen;
  bool ok = false;
  {
    // m_busy is true just while the file is being read; the inner block also ends the wait cursor
    // before an error message appears.
    m_busy = true;
    ui::WaitCursor wait;
    ok = ReadFile(*chosen, read);
    m_busy = false;
  }
  if (!ok) {
    Error(m_design.invalid);
    return;
  }
  // Whatever ReadFile put into these two fields is dropped, as name and comments belong to the
  // user.
  read[kNameField] = m_fields[kNameField];
  read[kCommentsField] = m_fields[kCommentsField];
  m_fields = read;
  ShowFields();
  EnableDlgItem(ui::kIdOk, true);
}

// The boxes are read first, then the checks run in order and the first failure keeps the dialog
// open with one message. Dialog::OnOK is reached when all of them pass.
template <class Record>
void CStoreImportDialog<Record>::OnOK() {
  m_fields[kNameField] = GetDlgItemText(m_design.nameId);
  m_fields[kCommentsField] = GetDlgItemText(m_design.commentsId);
  const std::string& name = m_fields[kNameField];
  const std::string limit = std::to_string(kMaxStoreNameLength);
  if (m_fields[kFileField].empty()) {
    Error(m_design.emptyPath);
    return;
  }
  if (name.empty()) {
    Error(m_design.emptyName, {limit});
    return;
  }
  if (m_list)
    for (const auto& r : *m_list)
      if (r.get() != m_record && r->GetName() == name) {
        Error(m_design.duplicate, {name});
        return;
      }
  if (!IsValidStoreName(name)) {
    Error(m_design.badName, {limit});
    return;
  }
  Dialog::OnOK();
}

// ---- the management dialog -----------------------------------------------------------------------

template <class Record>
CStoreManagementDialog<Record>::CStoreManagementDialog(const ManagementDialogDesign& design, StoreKind kind,
                                                       QWidget* parent)
    : Dialog(design.templateId, parent), m_kind(kind), m_design(design) {
  using namespace ui::layout;
  build(*this, design.caption,
        column({
            report(design.listId, kMultiSelect | kNoSortHeader).grow(1),
            row({button(design.importId, "Import...", kDefault), button(design.editId, "Edit..."),
                 button(design.deleteId, "Delete"), stretch(), button(design.closeId, "Close")}),
        }));
  resize(ui::dluX(441), ui::dluY(176));
  m_listCtrl = item<ui::ListCtrl>(design.listId);
  m_listCtrl->setOwner(this);
  onCommand(design.importId, [this] { OnImport(); });
  onCommand(design.editId, [this] { OnEdit(); });
  onCommand(design.deleteId, [this] { OnDelete(); });
  onCommand(design.closeId, [this] { OnCancel(); });
}

template <class Record>
CStoreManagementDialog<Record>::~CStoreManagementDialog() {
  // The list is a child widget and outlives this body, so it must not keep a pointer to the
  // dialog.
  if (m_listCtrl) m_listCtrl->setOwner(nullptr);
}

template <class Record>
bool CStoreManagementDialog<Record>::OnInitDialog() {
  Dialog::OnInitDialog();
  static constexpr int kWidths[4] = {180, 120, 120, 196};
  for (int c = 0; c < 4; ++c)
    m_listCtrl->InsertColumn(c, CertificateText::text(m_design.columns[c]), ui::kLvcfmtLeft, kWidths[c]);
  // If the store cannot be loaded, the dialog still opens, with no rows.
  if (LoadStore(m_records))
    for (const auto& r : m_records) InsertRow(r.get());
  UpdateButtons();
  return true;
}

template <class Record>
void CStoreManagementDialog<Record>::OnItemChanged(ui::ListCtrl&, int, unsigned oldState, unsigned newState) {
  if ((oldState ^ newState) & ui::kLvisSelected) UpdateButtons();
}

template <class Record>
void CStoreManagementDialog<Record>::UpdateButtons() {
  const int selected = m_listCtrl->GetSelectedCount();
  EnableDlgItem(m_design.editId, selected == 1);
  EnableDlgItem(m_design.deleteId, selected >= 1);
}

template <class Record>
int CStoreManagementDialog<Record>::InsertRow(Record* r) {
  const int row = m_listCtrl->InsertItem(m_listCtrl->GetItemCount(), r->GetName());
  // The row refers to the record by address. That stays valid when m_records grows, because the
  // vector moves the unique_ptrs and not the records.
  m_listCtrl->SetItemData(row, reinterpret_cast<std::uintptr_t>(r));
  SetRowTexts(row, *r);
  return row;
}

template <class Record>
void CStoreManagementDialog<Record>::SetRowTexts(int row, const Record& r) {
  const std::vector<std::string> texts = RowTexts(r);
  for (int c = 0; c < 4; ++c) m_listCtrl->SetItemText(row, c, texts[c]);
}

template <class Record>
int CStoreManagementDialog<Record>::RowOf(const Record* r) const {
  for (int i = 0; i < m_listCtrl->GetItemCount(); ++i)
    if (m_listCtrl->GetItemData(i) == reinterpret_cast<std::uintptr_t>(r)) return i;
  return -1;
}

// Clears the selection row by row first, since the list allows several selected rows.
template <class Record>
void CStoreManagementDialog<Record>::SelectOnly(int row) {
  for (int i = 0; i < m_listCtrl->GetItemCount(); ++i) m_listCtrl->SetItemState(i, 0, ui::kLvisSelected);
  m_listCtrl->SetItemState(row, ui::kLvisSelected | ui::kLvisFocused, ui::kLvisSelected | ui::kLvisFocused);
  m_listCtrl->EnsureVisible(row);
  m_listCtrl->setFocus();
  UpdateButtons();
}

// Copies the file, adds the record, saves the store, and only then shows and journals it. A failed
// copy leaves m_records untouched.
template <class Record>
void CStoreManagementDialog<Record>::OnImport() {
  std::unique_ptr<CStoreImportDialog<Record>> dialog = MakeImportDialog(false);
  dialog->SetList(&m_records);
  if (dialog->DoModal() != ui::kIdOk) return;
  auto record = std::make_unique<Record>();
  SetRecordFields(*record, dialog->Fields());
  if (!CopyIntoStore(m_kind, *record)) {
    char code[16];
    // errno has to be read before another call can overwrite it. It is shown in hexadecimal: 13
    // becomes 0xD.
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(errno));
    Error(IDS_COPY_FAILED, {record->GetFileName(), code});
    return;
  }
  // Taken before the move below, which leaves record null.
  Record* added = record.get();
  m_records.push_back(std::move(record));
  if (!SaveStore()) {
    // The store on disk does not name the new copy, so the copy and the record, still the last
    // element, are both removed.
    DeleteStoredFile(m_kind, added->GetFileName());
    m_records.pop_back();
    return;
  }
  SelectOnly(InsertRow(added));
  JournalImport(*added);
}

template <class Record>
void CStoreManagementDialog<Record>::OnEdit() {
  int row = -1;
  for (int i = m_listCtrl->GetNextItem(-1, ui::kLvniSelected); i >= 0; i = m_listCtrl->GetNextItem(i, ui::kLvniSelected))
    row = i;
  if (row < 0) return;
  auto* record = reinterpret_cast<Record*>(m_listCtrl->GetItemData(row));
  const std::string oldName = record->GetName(), oldComments = record->GetComments();
  std::unique_ptr<CStoreImportDialog<Record>> dialog = MakeImportDialog(true);
  dialog->SetRecord(record);
  dialog->SetList(&m_records);
  if (dialog->DoModal() != ui::kIdOk) return;
  const std::string name = dialog->GetName(), comments = dialog->GetComments();
  // Without a change there is no save and no journal entry.
  if (name == oldName && comments == oldComments) return;
  const bool renamed = name != oldName;
  // A copy that cannot take the new name leaves the record as it was: no record names a file that is
  // not there.
  if (renamed && !RenameStoredFile(m_kind, oldName, name)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(errno));
    Error(IDS_COPY_FAILED, {record->GetFileName(), code});
    return;
  }
  // Kept for the rollback below, and still holding the old values when JournalModify runs.
  m_previous = *record;
  std::vector<std::string> fields = RecordFields(*record);
  fields[kNameField] = name;
  fields[kCommentsField] = comments;
  fields[kFileField] = GetStoredFilePath(m_kind, name);
  // Assigned in place, so the record keeps its address and the row's item data stays valid.
  SetRecordFields(*record, fields);
  if (!SaveStore()) {
    // The names are swapped to undo the rename; an edit of the comments alone moved no file.
    if (renamed) RenameStoredFile(m_kind, name, oldName);
    *record = m_previous;
    return;
  }
  SetRowTexts(row, *record);
  SelectOnly(row);
  JournalModify(*record);
}

template <class Record>
void CStoreManagementDialog<Record>::OnDelete() {
  if (m_listCtrl->GetSelectedCount() == 0) return;
  if (CertificateText::message(m_design.confirmDelete, ui::kMbYesNo | ui::kMbIconQuestion) != ui::kIdYes) return;
  std::vector<Record*> chosen;
  for (int i = m_listCtrl->GetNextItem(-1, ui::kLvniSelected); i >= 0; i = m_listCtrl->GetNextItem(i, ui::kLvniSelected))
    chosen.push_back(reinterpret_cast<Record*>(m_listCtrl->GetItemData(i)));
  // The store is saved without them first; only once it no longer names them do their copies, rows
  // and journal records go. A failed save (its message shown) puts them back as they were.
  std::vector<std::pair<std::size_t, std::unique_ptr<Record>>> gone;
  for (std::size_t i = 0; i < m_records.size();)
    if (std::find(chosen.begin(), chosen.end(), m_records[i].get()) != chosen.end()) {
      // Adding gone.size() restores the original index. Of A, B, C, D with B and D chosen, B is
      // found at 1 and stored as 1; D is then found at 2 and stored as 2 + 1 = 3.
      gone.emplace_back(i + gone.size(), std::move(m_records[i]));
      m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  if (!SaveStore()) {
    // Reinserting in ascending order makes the stored indexes fit: B at 1 gives A, B, C, then D at
    // 3 completes the list.
    for (auto& [at, record] : gone)
      m_records.insert(m_records.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
    return;
  }
  for (auto& [at, record] : gone) {
    const std::string file = record->GetFileName();
    // Several records may name the same file, so the copy goes only when no remaining record uses
    // it.
    const bool stillNamed = std::any_of(m_records.begin(), m_records.end(),
                                        [&](const auto& kept) { return kept->GetFileName() == file; });
    if (!stillNamed) DeleteStoredFile(m_kind, file);
    // Looked up anew for each record because earlier deletions shift the rows. The address still
    // identifies the record, which gone owns until the function ends.
    const int row = RowOf(record.get());
    if (row >= 0) m_listCtrl->DeleteItem(row);
    JournalDelete(*record);
  }
  UpdateButtons();
}

// The member templates are defined in this source file, so other units link against these
// instantiations. A further record type needs its own lines here and its own RecordFields and
// SetRecordFields overloads.
template class CStoreImportDialog<CACertificate>;
template class CStoreImportDialog<CRL>;
template class CStoreManagementDialog<CACertificate>;
template class CStoreManagementDialog<CRL>;

}  // namespace nbx::certificates
