#pragma once
// The device software installer dialog: the operator picks software files, which are copied into
// the console's folder of their kind under "Device Updates" ("ZEPH", "ZEPH3", "MORL", "HALVEX"),
// where the software update of the devices finds them.
#include <string>
#include <vector>

class QWidget;

enum EUpdateTarget : int { UpdateTargetHalvex = 3, UpdateTargetZeph = 11, UpdateTargetZeph3 = 12, UpdateTargetMorl = 13 };

class CInstallNewZEPHSoftwareVersion {
 public:
  CInstallNewZEPHSoftwareVersion(const std::string& programFolder, QWidget* parent, int target);
  // Asks for files until the operator cancels, copying each; 1 (OK) when one was installed, else 2.
  int DoModal();
  // The folder the target's files go to; empty for an unknown target.
  std::string TargetFolder() const;
  const std::vector<std::string>& Installed() const { return m_installed; }

 private:
  std::string m_programFolder;
  QWidget* m_parent;
  int m_target;
  std::vector<std::string> m_installed;
};
