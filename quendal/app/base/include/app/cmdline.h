#pragma once
// The console's command line: the options "-services <path>", "-mgrpath <path>" and "-install"
// (without regard to case), the question for any other option, the default document next to the
// program and the services file. Only "-" marks an option: "/" starts a path here.
#include <string>
#include <vector>

class CQuendalCommandLineInfo {
 public:
  // The framework's shell commands.
  enum ShellCommand { FileNew = 0, FileOpen = 1, FileNothing = 2 };

  CQuendalCommandLineInfo() = default;

  // Parses the program's arguments (argv[0] excluded), one ParseParam call each.
  void ParseCommandLine(const std::vector<std::string>& args);
  // One argument, without its option character; `last` for the last one.
  void ParseParam(const std::string& param, bool isSwitch, bool last);
  // 1 when the argument was handled here, 0 to leave it to the framework's handling.
  int ParseOption(const std::string& param, bool isSwitch);
  // 0 when the start-up is to end (the operator refused an option); else 1, after making the
  // default document the one to open when none was named and it exists.
  int Validate();
  // The default document: <program folder>/Configuration/nbx_data.nbx, or <program folder>/
  // nbx_data.nbx-new in new-configuration mode. 1, or 0 when the program's path is unknown.
  int SetDefaultDocumentPath();
  // The services file: "services" in the program's folder when it exists, else the system's
  // /etc/services. 1 when a path was set.
  int SetDefaultServicesPath();

  // The framework's record.
  ShellCommand m_nShellCommand = FileNew;
  std::string m_strFileName;
  // Options the framework handles itself, recorded as given (switches passed on after a Yes).
  std::vector<std::string> m_frameworkSwitches;

  // Added fields.
  int m_nPendingOption = -1;  // -1 none, 0 services path, 1 manager path
  std::string m_strDefaultDocumentPath;
  std::string m_strServicesPath;
  std::string m_strManagerPath;
  int m_bInstall = 0;
  int m_bStopped = 0;

 private:
  void ParseParamFlag(const std::string& param);
  void ParseParamNotFlag(const std::string& param);
};

// The system family whose services file is searched: 6 here (the system's own file, /etc/services);
// 2 and 3 (the Windows folder), 1 and -1 (none) do not occur on this platform.
int ClassifyWindowsVersion();
// The system's services file.
inline constexpr const char* kSystemServicesFile = "/etc/services";
