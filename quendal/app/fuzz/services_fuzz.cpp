// Fuzz target of the services file as the console reads it: every entry it keeps has a name that
// is neither empty nor a comment, and a second read of the same file gives the same table.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/quendalapp.h"
#include "platform/ui/presenter.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static nbx::ui::ScriptedPresenter presenter;
  static const std::string path = [] {
    nbx::ui::setPresenter(&presenter);
    std::string t = (fs::temp_directory_path() / "services-fuzz-XXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    return t + "/services";
  }();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // A readable file is read whole, by a fresh application each time.
  auto read = [] {
    CQuendalApp app;
    if (app.LoadServicesFile(path) != 1) std::abort();
    return app.GetServicesTable();
  };
  const auto table = read();
  for (const auto& [port, name] : table)
    if (name.empty() || name[0] == '#') std::abort();
  if (read() != table) std::abort();
  if (!presenter.messages().empty()) std::abort();
  return 0;
}
