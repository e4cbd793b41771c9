#pragma once
// The system rules dialog: for one chosen system, the security that the devices' computed classes
// give to its traffic towards every other system, one row per destination. Shown modal at the end
// of a classes computation; "Close" stops the update run, "Send" lets it go on.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/systemrules.h"
#include "platform/ui/dialog.h"

class QComboBox;
class CVpnClassList;
class CVpnDevice;
class CVpnSystem;
namespace nbx::ui {
class ListCtrl;
}

class CSystemRulesDialog : public nbx::ui::Dialog {
 public:
  CSystemRulesDialog(CVpnClassList* registry, QWidget* parent = nullptr);
  ~CSystemRulesDialog() override;

  bool OnInitDialog() override;
  void OnOK() override;
  // Presses Stop on the Update task window when there is one, then closes.
  void OnCancel() override;
  void OnSelectSystem();
  void FillRules();
  // The first rule with this destination address; none when there is none.
  CSystemRule* FindRule(std::int32_t address);

  const std::vector<std::unique_ptr<CSystemRule>>& Rules() const { return rules; }

 private:
  ClassEntries& ClassesOf(CVpnSystem* system);
  // The rule of the destination takes the combination: appended when there is none yet, else
  // raised to its security and merged with its compression.
  void MergeRule(std::unique_ptr<CSystemRule> rule);
  void ShowRules();

  nbx::ui::ListCtrl* m_list = nullptr;
  QComboBox* m_combo = nullptr;
  std::vector<std::unique_ptr<CSystemRule>> rules;
  // The classes of each system, in the order the systems first got one.
  std::vector<std::pair<CVpnSystem*, ClassEntries>> classesBySystem;
  std::unordered_map<CVpnSystem*, std::size_t> m_systemIndex;
  CVpnClassList* m_registry;
  CVpnSystem* m_selected = nullptr;
  CVpnDevice* m_selectedDevice = nullptr;
  CVpnSystem* m_destination = nullptr;
  ClassEntries m_selectedOnOwnDevice;          // the selected system's classes on its own device
  ClassEntries m_selectedOnDestinationDevice;  // ... on the destination's device
  ClassEntries m_destinationOnOwnDevice;       // the destination's classes on its own device
  ClassEntries m_destinationOnSelectedDevice;  // ... on the selected system's device
};

// Installs the console's class displays: the keys read and the system rules dialog shown on the
// user-interface thread, over the main frame.
void InstallClassDisplays();
