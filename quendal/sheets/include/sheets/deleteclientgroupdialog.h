#pragma once
// Dialog 211: removes a client group, or all of them, from the configuration with its keys on the
// card. It lists the groups of the active view's plane that have a key on a card slot.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

class CVpnClientGroup;

// What the removal does in the view that opened it.
struct CClientGroupRemovalView {
  // The group leaves the configuration: its keys destroyed on the card, its items released, the
  // removal journalled.
  std::function<void(CVpnClientGroup* group)> removeGroup;
  // Every client group of the view goes, with its keys.
  std::function<void()> removeAllGroups;
};

class CDeleteClientGroupDialog : public nbx::ui::Dialog {
 public:
  CDeleteClientGroupDialog(CClientGroupRemovalView view, QWidget* parent);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  virtual void OnRemoveAll();

  const std::vector<std::string>& RemovableGroups() const { return m_groups; }

 private:
  void FillCombo();

  CClientGroupRemovalView m_view;
  std::string m_selected;
  std::vector<std::string> m_groups;
};
