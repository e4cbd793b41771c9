#pragma once
// What the management dialogs of the certificate and CRL stores share: the list of a store with
// Import, Edit and Delete, and the dialog that reads a certificate or CRL file and takes its name and
// comments. Each kind's dialog derives from these and gives its ids, texts, reader and records.
#include <memory>
#include <string>
#include <vector>

#include "certificates/records.h"
#include "certificates/stores.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

namespace nbx::certificates {

// A label's text without its trailing colons, as messages name the field.
inline std::string LabelWithoutColons(std::string text) {
  while (!text.empty() && text.back() == ':') text.pop_back();
  return text;
}

// The texts of a record in field order, and a record made from them.
std::vector<std::string> RecordFields(const CACertificate& r);
std::vector<std::string> RecordFields(const CRL& r);
void SetRecordFields(CACertificate& r, const std::vector<std::string>& f);
void SetRecordFields(CRL& r, const std::vector<std::string>& f);

// How a box of the import dialog shows its field.
enum class FieldShow { Text, Lines, Pairs };
struct ImportBox {
  int field;  // index in the record's field order
  int id;
  const char* label;
  FieldShow show = FieldShow::Text;
  bool multiLine = false;
};
struct ImportDialogDesign {
  int templateId;
  const char* caption;
  int height;  // dialog units
  int fileId, nameId, commentsId, browseId;
  std::vector<ImportBox> left, right;  // after the name and comments boxes, which open the left column
  unsigned filter, emptyPath, emptyName, duplicate, badName, invalid;
};

template <class Record>
class CStoreImportDialog : public nbx::ui::Dialog {
 public:
  using List = std::vector<std::unique_ptr<Record>>;
  CStoreImportDialog(const ImportDialogDesign& design, QWidget* parent, const std::string& title);

  // The record edited (none for an import) and the list whose names the new name must not take.
  void SetRecord(Record* record) { m_record = record; }
  void SetList(const List* list) { m_list = list; }
  // The dialog's texts in the record's field order.
  const std::vector<std::string>& Fields() const { return m_fields; }
  std::string GetName() const { return m_fields[1]; }
  std::string GetComments() const { return m_fields[2]; }
  bool IsBusy() const { return m_busy; }

  bool OnInitDialog() override;
  void OnOK() override;

 protected:
  // Reads `path` into the texts that come from the file: false when it holds no valid item.
  virtual bool ReadFile(const std::string& path, std::vector<std::string>& fields) = 0;

 private:
  void OnBrowse();
  void ShowFields();

  const ImportDialogDesign& m_design;
  std::string m_title;
  std::vector<std::string> m_fields;
  Record* m_record = nullptr;
  const List* m_list = nullptr;
  bool m_busy = false;
};

struct ManagementDialogDesign {
  int templateId;
  const char* caption;
  int listId, importId, editId, deleteId, closeId;
  unsigned columns[4];
  unsigned confirmDelete;
};

template <class Record>
class CStoreManagementDialog : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  using List = std::vector<std::unique_ptr<Record>>;
  CStoreManagementDialog(const ManagementDialogDesign& design, StoreKind kind, QWidget* parent);
  ~CStoreManagementDialog() override;

  bool OnInitDialog() override;
  const List& Records() const { return m_records; }
  nbx::ui::ListCtrl* ListControl() const { return m_listCtrl; }

  void OnImport();
  void OnEdit();
  void OnDelete();

  void OnItemChanged(nbx::ui::ListCtrl&, int, unsigned oldState, unsigned newState) override;
  void OnDblClk(nbx::ui::ListCtrl&, int) override { OnEdit(); }

 protected:
  virtual int LoadStore(List& list) = 0;
  virtual int SaveStore() = 0;
  // The row's four texts: name, the two dates, comments.
  virtual std::vector<std::string> RowTexts(const Record& r) const = 0;
  virtual std::unique_ptr<CStoreImportDialog<Record>> MakeImportDialog(bool edit) = 0;
  virtual void JournalImport(const Record& r) = 0;
  virtual void JournalModify(const Record& r) = 0;
  virtual void JournalDelete(const Record& r) = 0;

  List m_records;
  StoreKind m_kind;

 private:
  void UpdateButtons();
  int InsertRow(Record* r);
  void SetRowTexts(int row, const Record& r);
  int RowOf(const Record* r) const;
  void SelectOnly(int row);

  const ManagementDialogDesign& m_design;
  nbx::ui::ListCtrl* m_listCtrl = nullptr;
  Record m_previous;
};

extern template class CStoreImportDialog<CACertificate>;
extern template class CStoreImportDialog<CRL>;
extern template class CStoreManagementDialog<CACertificate>;
extern template class CStoreManagementDialog<CRL>;

}  // namespace nbx::certificates
