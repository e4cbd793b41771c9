#pragma once
// Dialog 211: removes a client group, or all of them, from the configuration with its keys on the
// card. It lists the groups of the active view's plane that have a key on a card slot.
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

class CDeleteClientGroupDialog : public nbx::ui::Dialog {
 public:
  explicit CDeleteClientGroupDialog(QWidget* parent);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  virtual void OnRemoveAll();

  const std::vector<std::string>& RemovableGroups() const { return m_groups; }

 private:
  void FillCombo();

  std::string m_selected;
  std::vector<std::string> m_groups;
};
