// Fuzz target of the manager backup archives: any input is refused or extracted, and what is
// extracted is plain files inside the private folder, nothing beside it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "document/backuptar.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string root = [] {
    std::string t = (fs::temp_directory_path() / "backuptar-fuzz-XXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    return t;
  }();
  const std::string input = root + "/input.tar";
  const std::string parent = root + "/work";
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto r = nbx::backup::ExtractTarArchive(input, parent, [](const std::string& name, bool) { return name; });
  if (r.status == nbx::backup::TarStatus::Ok) {
    for (const std::string& f : r.extracted) {
      const fs::path p = fs::path(r.folder) / f;
      if (!fs::is_regular_file(fs::symlink_status(p))) std::abort();
      if (fs::weakly_canonical(p).string().rfind(r.folder + "/", 0) != 0) std::abort();
    }
  } else if (r.status == nbx::backup::TarStatus::Failed && r.error.empty()) {
    std::abort();  // a refusal says why
  }
  std::error_code ec;
  fs::remove_all(parent, ec);
  // Nothing but the input and the work folder beside it.
  for (const auto& e : fs::directory_iterator(root))
    if (e.path() != input) std::abort();
  return 0;
}
