#pragma once
// The device base keys on the card that no device of the configuration uses (dialog 380): one row
// per key and slot, found by address, selected and destroyed on the card, each destruction
// journalled. Refresh reads the card again.
#include <QPointer>

#include "keys/basekeys.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class CUnusedDeviceKeys : public nbx::ui::Dialog, private nbx::ui::ListOwner {
 public:
  explicit CUnusedDeviceKeys(QWidget* parent = nullptr);
  ~CUnusedDeviceKeys() override;

  // The rows' key texts, top to bottom (column 0, 1 or 2).
  std::string RowText(int row, int column) const;
  int GetKeyCount() const { return m_nKeyCount; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnCancel() override { Dialog::OnCancel(); }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnRefresh();
  void OnDestroy();
  void OnFindKeyId();
  void OnListClick();
  void OnColumnClick(nbx::ui::ListCtrl&, int column) override;
  void Fill();
  void MakeDefault(int id);
  nbx::ui::ListCtrl* List() const;

  int m_nKeyCount = 0;
  std::uint32_t m_address = 0;
  CBaseKeyList m_keys;
  bool m_busy = false;
};
