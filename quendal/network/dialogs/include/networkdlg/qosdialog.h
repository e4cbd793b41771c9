#pragma once
// The program-wide QoS rules, edited on a copy: OK replaces the rules by the rows', in row order;
// Cancel leaves them. The three formatters give the texts of a rule's cells.
#include <cstdint>
#include <string>
#include <vector>

#include "app/quendalapp.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class QComboBox;

class CQoSConfigDialog : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  explicit CQoSConfigDialog(QWidget* parent = nullptr);
  ~CQoSConfigDialog() override;

  // "0x%02x" up to 255, else empty.
  static std::string FormatDscp(std::int32_t value);
  // "TCP", "UDP", "ICMP", "all"; empty for another code.
  static std::string FormatProtocol(std::int32_t code);
  // "%d (%s)" with the service's name when the services table knows the port, else "%d".
  static std::string FormatPort(std::int32_t port);

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  void OnItemChanged(nbx::ui::ListCtrl&, int item, unsigned oldState, unsigned newState) override;

 private:
  nbx::ui::ListCtrl* rules() const;
  QComboBox* box(int id) const;
  bool PortsApply() const;
  void AddPortEntry(std::int32_t port);
  void SetEditing(bool editing);
  void EnableMainButtons(bool enable);
  void ResetFields();
  void ShowSelectedRow();
  void ShowRule(int row, const QoSRule& rule);
  void OnStartEdit(bool adding);
  void OnApplyEdit();
  void OnCancelEdit();
  void OnDelete();
  void OnProtocolChanged();

  std::vector<QoSRule> m_rules;  // row i shows rule i
  QoSRule m_entered;             // the fields, as the last read left them
  bool m_adding = false, m_modifying = false, m_closing = false;
};
