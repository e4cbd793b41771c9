#pragma once
// Stands in for the IP address control: four number fields of 0 to 255 between dots. A field left
// empty is blank, so a blank control (ClearAddress) is told apart from 0.0.0.0. The operator's edits
// send the dialog OnCommand(id, kEnChange); a set address sends it only in a dialog that asked for
// change notifications on set texts (Dialog::SetEditChangeOnSetText). Typing a dot or a third digit
// moves on to the next field.
//
// Use:
//   auto* a = item<nbx::ui::IpAddressCtrl>(IDC_VLAN_ADDRESS);
//   a->SetAddress(0x0A000001);          // 10.0.0.1
//   std::uint32_t v = 0; if (a->GetAddress(v) == 0) ...;   // blank
//   nbx::ui::DDX_IPAddress(dx, IDC_VLAN_ADDRESS, m_address);  // blank fields read as 0
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QLineEdit;

namespace nbx::ui {

class DataExchange;

class IpAddressCtrl : public QWidget {
 public:
  explicit IpAddressCtrl(QWidget* parent = nullptr);

  // Host-order address: the first field is the high byte.
  void SetAddress(std::uint32_t address);
  // The address with blank fields as 0; the number of fields that are not blank.
  int GetAddress(std::uint32_t& address) const;
  bool IsBlank() const;
  void ClearAddress();
  // Focus to one field (0 to 3), its text selected.
  void SetFieldFocus(int field);
  // The dotted text ("" when blank, blank fields as 0 otherwise); a set text of four numbers (or "").
  std::string text() const;
  void setText(const std::string& text);
  QLineEdit* field(int index) const { return fields_[static_cast<size_t>(index)]; }

  // Called when a field's text changed; byOperator when the operator typed it (the dialog wires it).
  std::function<void(bool byOperator)> changed;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::array<QLineEdit*, 4> fields_{};
  int setting_ = 0;
};

// Exchanges a host-order address with an IP address control; blank fields save as 0, and 0 loads as
// 0.0.0.0 (ClearAddress shows the blank state).
void DDX_IPAddress(DataExchange& dx, int id, std::uint32_t& address);

}  // namespace nbx::ui
