#pragma once
// The Halvex port configuration editor: a child dialog with the configuration's name, number of
// interfaces and serial number above a scrolling view holding one port editor per interface. It
// edits a configuration its host owns (the new-device dialog's, a sheet's working copy); the host
// runs UpdateData(true) to validate and store, UpdateData(false) to reload.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

class COsmalConf;
class COsmalPort;
class COsmalPortDialog;
class COsmalPortView;

class COsmalConfDialog : public nbx::ui::Dialog {
 public:
  // The page that owns the editor in a property sheet: its modified flag, and the device whose
  // port VLANs a "Vlan Report" writes at once.
  struct Owner {
    std::function<void(bool)> setModified;
    std::function<bool()> isModified;
    // Called with the port's number and the edited list when "Vlan Report" changed it.
    std::function<void(std::uint32_t portId, const COsmalPort& edited)> vlansChanged;
  };

  COsmalConfDialog(COsmalConf* conf, QWidget* parent = nullptr);
  ~COsmalConfDialog() override;

  // Makes the editor a child of `host` at (x, y) pixels, initialised and shown.
  void CreateChild(QWidget* host, int x = 0, int y = 0);

  COsmalConf* GetConf() const { return m_conf; }
  void SetOwner(Owner owner) { m_owner = std::move(owner); }
  const Owner& GetOwner() const { return m_owner; }
  void SetModified(bool modified);
  bool IsModified() const;

  void RebuildPortEditors();
  // Removes from each editor's number list the numbers chosen by another editor, gives back the
  // others.
  void RefreshNumberLists();
  // The administration and audit rules: marks set for the checked boxes (never cleared), the
  // boxes operable only on an A or B port.
  void ApplyAdministrationRule();
  void ApplyAuditRule();

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  // The port editor of slot i (null beyond the number of interfaces) and the view.
  COsmalPortDialog* GetPortDialog(int slot) const;
  COsmalPortView* GetPortView() const { return m_view.get(); }
  int GetSelectedPortCount() const;

  std::string m_serialNumber;

 private:
  void OnPortCountChanged();
  void ApplyRoleRule(int boxId, std::array<std::int32_t, 24>& marks);

  COsmalConf* m_conf;
  Owner m_owner;
  std::unique_ptr<COsmalPortView> m_view;
  std::array<std::unique_ptr<COsmalPortDialog>, 24> m_ports;
};

// The scrolling child window holding the port editors one below the other.
class COsmalPortView : public nbx::ui::Dialog {
 public:
  explicit COsmalPortView(COsmalConfDialog* conf);

  void SetRows(int rows, int rowHeight);
  void ResetScroll();
  void OnVScroll(int code, int pos) override;

  int GetRows() const { return m_rows; }
  int GetRowHeight() const { return m_rowHeight; }
  int GetPosition() const { return m_position; }
  int GetRange() const { return m_range; }

 private:
  void ScrollTo(int position);

  int m_rows = 0, m_rowHeight = 0, m_position = 0, m_range = 0;
};

// The editor of one port.
class COsmalPortDialog : public nbx::ui::Dialog {
 public:
  COsmalPortDialog(COsmalConfDialog* conf, COsmalPort* port, COsmalPortView* view);

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  COsmalPort* GetPort() const { return m_port; }
  // The number chosen in the list; 0xFFFF with none.
  std::uint32_t GetChosenNumber() const;
  // Makes the number list offer the numbers 1..24 not in `taken` (its own choice kept).
  void OfferNumbers(const std::vector<std::uint32_t>& taken);
  // The role box handlers (also run by the rules).
  void OnRoleBox(int boxId);
  bool IsIndependent(int editId) const;

 private:
  void OnNumberSelected();
  void OnKindClicked(int boxId);
  void NumberChanged();
  void KindChanged();
  void OnTextChanged(int editId);
  void OnVlanReport();
  // Checks or clears a box, running its handler when the check changed.
  void SetRoleBox(int boxId, bool checked);
  void Follow(int source, int target);
  bool Is(int id) const { return IsDlgButtonChecked(id) != 0; }
  int IndependenceIndex(int editId) const;
  void ShowVrrpRefusal();

  COsmalConfDialog* m_confDialog;
  COsmalPort* m_port;
  int m_initialised = 0;
  int m_updating = 1;
  std::array<int, 8> m_independent{};
};
