#pragma once
// The editor of the black list (mode 0) and the white list (mode 1): serials taken from the
// registered devices, the serials to register, an external ".bl" file or typed in, moved into or
// out of the edited list; OK checks the rights, applies the edits, frees the requests of the
// serials no longer admitted and journals the change. One modeless instance per mode.
#include <functional>
#include <list>
#include <string>

#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class CDeviceBlackListDialog : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  CDeviceBlackListDialog(int mode, QWidget* parent = nullptr);
  ~CDeviceBlackListDialog() override;

  // The open instance of a mode, or null.
  static CDeviceBlackListDialog*& Instance(int mode);
  // The card login asked before a removal from the black list on an LKC2 card (replaceable).
  using CardLogin = std::function<int(QWidget* parent, const std::string& prompt, const std::string& login)>;
  static CardLogin& CardLoginHook();

  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void PostNcDestroy() override;

  void OnAdd();
  void OnRemove();
  void OnTypedSerial();
  void OnSearch();
  void OnOpenExternalFile();

  void OnItemChanged(nbx::ui::ListCtrl& list, int item, unsigned oldState, unsigned newState) override;
  void OnDblClk(nbx::ui::ListCtrl& list, int item) override;
  void OnColumnClick(nbx::ui::ListCtrl& list, int column) override;

  // Ctrl+A in one of the four lists selects every row of it, then acts as a click on it.
  bool eventFilter(QObject* watched, QEvent* event) override;

  nbx::ui::ListCtrl* List(int id) const;
  std::list<std::string> EditedSerials() const;

  std::string m_typedSerial;
  int m_mode;
  std::list<std::string> m_registeredSerials;
  std::list<std::string> m_initialList;  // the list of the mode as it stood when the dialog opened

 private:
  void AddRow(int id, const std::string& serial, const std::string& name);
  bool HoldsSerial(int id, const std::string& serial) const;
  void ClickedList(int id);
  void SelectAll(int id, bool select);
  bool Refuse(unsigned id);
  bool m_updating = false;
  int m_sortList = 0, m_sortColumn = -1;
  bool m_sortDescending = true;
};
