#pragma once
// The composition root: every host the shell implements and every entry between the console's
// floors, installed in one place for the object's life and taken back when it goes. main() holds
// one around the application; tests that need the console wired hold one too.
#include <memory>

// An end of the process asked on the thread that made the installation (ExitApplication): thrown
// so that whoever holds the installation unwinds in order and ends with `code`. On another thread
// the process ends there.
struct CProcessExit {
  int code;
};

class CConsoleInstallation {
 public:
  CConsoleInstallation();
  ~CConsoleInstallation();
  CConsoleInstallation(const CConsoleInstallation&) = delete;
  CConsoleInstallation& operator=(const CConsoleInstallation&) = delete;

 private:
  struct Hosts;
  std::unique_ptr<Hosts> hosts_;
};
