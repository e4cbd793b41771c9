// Fuzz target of the register files as the console reads them: the same bytes as "register.db"
// (read, saved and read back to the same map) and as each of the three serial lists.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/quendalapp.h"
#include "platform/base/paths.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "registration/database.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every question gets its default answer; what was asked is dropped after each input.
  static nbx::ui::ScriptedPresenter presenter;
  static const std::string folder = [] {
    nbx::ui::setPresenter(&presenter);
    std::string t = (fs::temp_directory_path() / "register-fuzz-XXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    for (const char* d : {"home", "settings", "run", "appdata"}) fs::create_directories(t + "/" + d);
    ::chmod((t + "/run").c_str(), 0700);
    ::setenv("NBX_HOME", (t + "/home").c_str(), 1);
    ::setenv("NBX_SETTINGS", (t + "/settings").c_str(), 1);
    ::setenv("NBX_RUNTIME", (t + "/run").c_str(), 1);
    ::setenv("NBX_APPDATA", (t + "/appdata").c_str(), 1);
    const std::string f = nbx::paths::join(nbx::tools::GetVeldmarkCommonDirectory(0, 0), "CikRegister");
    fs::create_directories(f);
    return f;
  }();
  static CQuendalApp app;
  writeFile(folder + "/register.db", data, size);
  if (app.InitRegisterDatabase()) {
    const auto first = app.m_RegisterDatabase;
    if (!first.empty() && SaveRegisterDatabase()) {
      if (!app.InitRegisterDatabase() || app.m_RegisterDatabase != first) std::abort();
    }
  }
  for (const char* name : {"toregister.sn", "serial.bl", "serial.wl"}) writeFile(folder + "/" + name, data, size);
  StringList list;
  LoadToRegisterList(list);
  LoadSerialBlackList(list);
  LoadSerialWhiteList(list);
  presenter.clear();
  return 0;
}
