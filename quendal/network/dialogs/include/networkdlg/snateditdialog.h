#pragma once
// The SNAT-by-DSCP configuration editor: one configuration's local device, name, comments and rules,
// created (mode 0), edited (1) or only shown (2). It works on copies; after OK the caller reads the
// device, name, comments and rules back and stores them.
#include <cstdint>
#include <string>

#include "model/osmaldevice.h"
#include "network/snatbydscp.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class SNATByDSCPAddAndEditDialog : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  enum Mode { kModeNew = 0, kModeEdit = 1, kModeView = 2 };
  SNATByDSCPAddAndEditDialog(QWidget* parent, const std::string& title, int mode);
  ~SNATByDSCPAddAndEditDialog() override;

  void SetDevice(COsmalDevice* device) { m_device = device; }
  void SetConfiguration(CSNATByDSCPDeviceConfiguration* configuration) { m_configuration = configuration; }
  void SetConfigurationList(const nbx::network::SnatConfigurationList* all) { m_all = all; }

  COsmalDevice* GetDevice() const { return m_device; }
  std::string GetName() const { return m_name; }
  std::string GetComments() const { return m_comments; }
  const CSNATByDSCPDeviceConfiguration::RuleList& GetRules() const { return m_rules; }

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  void OnItemChanged(nbx::ui::ListCtrl&, int item, unsigned oldState, unsigned newState) override;

 private:
  nbx::ui::ListCtrl* rules() const;
  // The label's text without its trailing colon.
  std::string LabelName(int id) const;
  // The entry fields read and checked; false after their message.
  bool ReadEntry(RuleInformation& rule);
  void ShowRule(int row, const RuleInformation& rule);
  void SelectOnly(int row);
  void RefreshButtons();
  void OnAddRule();
  void OnModifyRule();
  void OnDeleteRules();

  std::string m_title;
  int m_mode;
  COsmalDevice* m_device = nullptr;
  CSNATByDSCPDeviceConfiguration* m_configuration = nullptr;
  const nbx::network::SnatConfigurationList* m_all = nullptr;
  std::string m_name, m_comments, m_dscpText;
  CSNATByDSCPDeviceConfiguration::RuleList m_rules;  // row i shows rule i
};
