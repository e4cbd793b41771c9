/*
 * Packs four address bytes into one integer and saves grabs of widgets as image files. Shot takes
 * its path from ArtifactPath, which creates the folder first, and it needs a running QApplication.
 */
#pragma once
// What the network tests share: host-order addresses, and windows rendered into the build's
// artifacts folder.
#include <QApplication>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace network_test {

constexpr std::uint32_t Ip(int a, int b, int c, int d) {
  // Casting before the shift matters: 192 << 24 does not fit a signed int.
  return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

inline std::string ArtifactPath(const std::string& name) {
  const char* build = std::getenv("NBX_BUILD_DIR");
  std::string folder = std::string(build ? build : ".") + "/artifacts/network";
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

inline void Shot(QWidget* w, const std::string& name) {
  // Handling one event can post others, so several rounds run before the grab.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  w->grab().save(QString::fromStdString(ArtifactPath(name)));
}

}  // namespace network_test
