#pragma once
// What a Halvex device reads of the external configuration chosen for it; the package records
// derive from it. The device shares the record, so a reload of the package store never leaves it
// pointing at a freed one; the choice is never saved with the document.
#include <string>

class CExternalPackage {
 public:
  virtual ~CExternalPackage() = default;
  virtual std::string GetName() const = 0;
  // The configuration syntax level the package needs (1 or 2): its identifier for the version gate.
  virtual int GetVersion() const = 0;
  virtual int GetFullIpsecDrCompliant() const = 0;
  // The package's archive file, pushed as "<its name>.ss"; empty when none.
  virtual std::string GetArchivePath() const = 0;
};
