/*
 * Copies files picked by the operator into the update folder of one device kind. DoModal works out
 * the folder from the target, then loops over choosing and copying until the operator cancels. The
 * destination paths of successful copies gather in m_installed, which also decides the result.
 */
#include "platform/setwright/setwright.h"

#include <filesystem>
#include <system_error>

#include "platform/ui/presenter.h"

namespace fs = std::filesystem;

namespace {

const char* KindFolder(int target) {
  switch (target) {
    case UpdateTargetZeph: return "ZEPH";
    case UpdateTargetZeph3: return "ZEPH3";
    case UpdateTargetMorl: return "MORL";
    case UpdateTargetHalvex: return "HALVEX";
    default: return nullptr;
  }
}

}  // namespace

CInstallNewZEPHSoftwareVersion::CInstallNewZEPHSoftwareVersion(const std::string& programFolder, QWidget* parent,
                                                               int target)
    : m_programFolder(programFolder), m_parent(parent), m_target(target) {}

std::string CInstallNewZEPHSoftwareVersion::TargetFolder() const {
  const char* kind = KindFolder(m_target);
  return kind ? (fs::path(m_programFolder) / "Device Updates" / kind).string() : std::string();
}

int CInstallNewZEPHSoftwareVersion::DoModal() {
  const std::string folder = TargetFolder();
  // An unknown target has no folder, so the operator is not asked for anything.
  if (folder.empty()) return nbx::ui::kIdCancel;
  for (;;) {
    nbx::ui::FileRequest request;
    request.caption = std::string("Install ") + KindFolder(m_target) + " software files";
    request.filter = "Software files (*.*)|*.*||";
    const std::optional<std::string> chosen = nbx::ui::presenter().chooseFile(request);
    if (!chosen || chosen->empty()) break;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Only the file name is kept from the chosen path, so a file of the same name already in the
    // folder is replaced.
    const fs::path target = fs::path(folder) / fs::path(*chosen).filename();
    // A failure to create the folder skips the copy, and `ec` then still holds the reason shown in
    // the message.
    if (ec || !fs::copy_file(*chosen, target, fs::copy_options::overwrite_existing, ec) || ec) {
      nbx::ui::MessageRequest box;
      box.text = "The file \"" + *chosen + "\" could not be installed: " + ec.message();
      box.style = nbx::ui::kMbIconError;
      nbx::ui::presenter().messageBox(box);
      // A failed copy does not end the session; the operator is asked for a file again.
      continue;
    }
    m_installed.push_back(target.string());
  }
  return m_installed.empty() ? nbx::ui::kIdCancel : nbx::ui::kIdOk;
}
