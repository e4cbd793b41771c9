/*
 * Turns the command line into the console's start-up choices: which document to open and which
 * services and manager paths to use. ParseCommandLine feeds the arguments one by one through
 * ParseParam, where ParseOption takes the console's own options and the rest is kept as a
 * framework switch or a file name. Validate then decides whether start-up goes on, and falls back
 * to the default document if no file was named, so the default path must be set before it runs.
 * The end of the code reads a services file into the application's table of names by port.
 */
#include "app/cmdline.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "app/resource.h"
#include "platform/archive/exceptions.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/ui/presenter.h"

namespace {

// Only a regular file counts; a directory of that name or an empty path gives false.
bool fileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int ClassifyWindowsVersion() { return 6; }

void CQuendalCommandLineInfo::ParseCommandLine(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The dash is cut off before parsing. A lone "-" is not a switch and goes through as an
    // ordinary argument.
    bool isSwitch = a.size() > 1 && a[0] == '-';
    ParseParam(isSwitch ? a.substr(1) : a, isSwitch, i + 1 == args.size());
  }
}

void CQuendalCommandLineInfo::ParseParam(const std::string& param, bool isSwitch, bool) {
  // Once the user has declined an unknown option, the remaining arguments are ignored and Validate
  // returns 0.
  if (m_bStopped) return;
  if (ParseOption(param, isSwitch)) return;
  if (isSwitch)
    ParseParamFlag(param);
  else
    ParseParamNotFlag(param);
}

// Returns 1 when the argument has been dealt with and 0 when ParseParam should pass it on. An
// option with a value spans two calls: "-services" sets the pending option to 0, and the next
// argument without a dash becomes the services path and resets it to -1.
int CQuendalCommandLineInfo::ParseOption(const std::string& param, bool isSwitch) {
  if (isSwitch) {
    if (nbx::text::equalsNoCase(param, "services")) {
      m_nPendingOption = 0;
    } else if (nbx::text::equalsNoCase(param, "mgrpath")) {
      m_nPendingOption = 1;
    } else if (nbx::text::equalsNoCase(param, "install")) {
      m_bInstall = 1;
    } else {
      // No is the default button. Yes returns 0, so the unknown switch is still kept among the
      // framework's switches.
      int answer = MessageBoxId1(IDS_UNSUPPORTED_OPTION, param,
                                 nbx::ui::kMbYesNo | nbx::ui::kMbDefButton2);
      if (answer != nbx::ui::kIdYes) {
        m_bStopped = 1;
        return 1;
      }
      return 0;
    }
    return 1;
  }
  if (m_nPendingOption == 0) {
    m_strServicesPath = param;
  } else if (m_nPendingOption == 1) {
    m_strManagerPath = param;
  } else {
    return 0;
  }
  m_nPendingOption = -1;
  return 1;
}

// The framework's own switches: none that the console uses; kept as given.
void CQuendalCommandLineInfo::ParseParamFlag(const std::string& param) { m_frameworkSwitches.push_back(param); }

// The first name wins; later ones are dropped. Moving from FileNew to FileOpen also keeps Validate
// from putting the default document in its place.
void CQuendalCommandLineInfo::ParseParamNotFlag(const std::string& param) {
  if (m_strFileName.empty()) m_strFileName = param;
  if (m_nShellCommand == FileNew) m_nShellCommand = FileOpen;
}

int CQuendalCommandLineInfo::Validate() {
  if (m_bStopped) return 0;
  if (m_nShellCommand == FileNew && fileExists(m_strDefaultDocumentPath)) {
    m_strFileName = m_strDefaultDocumentPath;
    m_nShellCommand = FileOpen;
  }
  return 1;
}

int CQuendalCommandLineInfo::SetDefaultDocumentPath() {
  std::string folder = GetProgramFolder();
  if (folder.empty()) return 0;
  m_strDefaultDocumentPath =
      nbx::paths::join(folder, IsNewConfigurationMode() ? "nbx_data.nbx-new" : "Configuration\\nbx_data.nbx");
  return 1;
}

// A services file in the program folder goes before the system's own.
int CQuendalCommandLineInfo::SetDefaultServicesPath() {
  std::string folder = GetProgramFolder();
  if (!folder.empty()) {
    std::string local = nbx::paths::join(folder, "services");
    if (fileExists(local)) {
      m_strServicesPath = local;
      return 1;
    }
  }
  switch (ClassifyWindowsVersion()) {
    case 2: case 3: case 4: case 5: case 6:
      m_strServicesPath = kSystemServicesFile;
      return 1;
    default:
      return 0;
  }
}

// Adds to the table without clearing it, and a later line for the same port replaces the earlier
// name. Each failure is shown to the user before 0 is returned.
int CQuendalApp::LoadServicesFile(const std::string& path) {
  auto fail = [&](int err) {
    nbx::archive::FileException e(nbx::archive::FileException::fromErrno(err), err, path);
    std::string text = path.empty() ? FormatFileExceptionCause(e)
                                    : path + ": " + FormatFileExceptionCause(e) + " (" + std::strerror(err) + ")";
    nbx::ui::messageBox(text, nbx::ui::kMbOk | nbx::ui::kMbIconError, AppTitle());
    return 0;
  };
  if (path.empty()) return fail(ENOENT);
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return fail(errno);
  char line[256];
  for (;;) {
    // fgets returns null both at the end of the file and on an error. Clearing errno first keeps
    // an old value from being reported, and the code is taken before fclose can change it.
    errno = 0;
    if (!std::fgets(line, sizeof line, f)) {
      int err = std::ferror(f) ? (errno ? errno : EIO) : 0;
      std::fclose(f);
      return err ? fail(err) : 1;
    }
    char* save = nullptr;
    char* name = ::strtok_r(line, " \t\r\n", &save);
    if (!name || name[0] == '#') continue;
    // The slash is a separator here, so "http 80/tcp" stores "http" under 80 and the protocol is
    // ignored.
    char* port = ::strtok_r(nullptr, " \t/\r\n", &save);
    if (!port) continue;
    unsigned long number = 0;
    for (const char* p = port; *p >= '0' && *p <= '9'; ++p) number = number * 10 + static_cast<unsigned long>(*p - '0');
    m_ServicesByPort[static_cast<std::uint16_t>(number & 0xFFFF)] = name;
  }
}
