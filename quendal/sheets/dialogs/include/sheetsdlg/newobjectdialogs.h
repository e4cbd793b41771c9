#pragma once
// The dialogs that create the management objects and the hosts of the topology: the root manager,
// a sub-manager or audit server, a host, a subnet and a supervisor. Each checks its input against
// the document, creates the object, hands it to the placement and journals it (the root manager
// is not journalled); an object the placement refuses is deleted and the dialog stays open.
#include <cstdint>
#include <string>

#include "platform/ui/dialog.h"
#include "sheetsdlg/placement.h"

class CXelObject;

class CNewManagerDialog : public nbx::ui::Dialog {
 public:
  CNewManagerDialog(NewObjectPlacement placement, CXelObject* parentObject, QWidget* parent = nullptr);
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;

  std::string m_name;
  std::uint32_t m_address = 0;
  int m_ackTimeout = 30, m_attempts = 3, m_keyLife = 600;

 private:
  NewObjectPlacement m_placement;
};

class CNewSubManagerDialog : public nbx::ui::Dialog {
 public:
  CNewSubManagerDialog(NewObjectPlacement placement, int auditServer, CXelObject* parentObject,
                       QWidget* parent = nullptr);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;

  std::string m_name;
  std::uint32_t m_address = 0;

 private:
  NewObjectPlacement m_placement;
  int m_auditServer;
};

// The host, subnet and supervisor dialogs: a name, an address and a minimal security level offered
// by the cipher of the device under which the host is made.
class CNewHostDialogBase : public nbx::ui::Dialog {
 public:
  bool OnInitDialog() override;

  std::string m_name;
  std::uint32_t m_address = 0;
  std::uint32_t m_roles;

 protected:
  CNewHostDialogBase(int templateId, NewObjectPlacement placement, CXelObject* parentObject, std::uint32_t roles,
                     QWidget* parent);
  // The level of the selected entry; 0 when none is selected.
  int SelectedLevel() const;
  // The name, not empty; then the address text, not empty when `emptyMessage` is given, and valid.
  void ExchangeNameAndAddress(nbx::ui::DataExchange& dx, unsigned emptyMessage);
  // The object placed: its roles, its record, the end; refused: the object deleted.
  void Place(class CVpnSystem* host, int (*journal)(class CVpnSystem*));

  NewObjectPlacement m_placement;
  CXelObject* m_parentObject;
};

class CNewSystemDialog : public CNewHostDialogBase {
 public:
  CNewSystemDialog(NewObjectPlacement placement, CXelObject* parentObject, QWidget* parent = nullptr);
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;

 private:
  void OnAdvanced();
};

class CNewSubnetDialog : public CNewHostDialogBase {
 public:
  CNewSubnetDialog(NewObjectPlacement placement, CXelObject* parentObject, QWidget* parent = nullptr);
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;

  std::uint32_t m_mask = 0;
};

class CNewSupervisorDialog : public CNewHostDialogBase {
 public:
  CNewSupervisorDialog(NewObjectPlacement placement, CXelObject* parentObject, QWidget* parent = nullptr);
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
};
