// Fuzz target of the ".dvc" files: any file is read (lines it cannot use are reported on standard
// error and skipped); the thresholds read stay in range, save and read back unchanged, with no line
// left unused.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dravit_detail.h"

namespace {

// Memory-backed when the system has it: every save flushes its file and folder.
std::filesystem::path Scratch() {
  std::error_code ec;
  return std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                       : std::filesystem::temp_directory_path();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const std::string root = (Scratch() / ("dvc_fuzz." + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(root + "/home/VQlog");
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  ::setenv("NBX_HOME", (root + "/home").c_str(), 1);
  ::setenv("NBX_SETTINGS", (root + "/settings").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static SDravit__Severity* scope = dravit::detail::FindOrMakeScope("fuzz");
  std::ofstream(dravit::detail::DvcPath("fuzz"), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  dravit::detail::LoadDvc(scope);
  std::int32_t before[1 + DRAVIT_DEST_COUNT] = {scope->threshold.load()};
  for (int d = 0; d < DRAVIT_DEST_COUNT; ++d) before[1 + d] = scope->destination[d].load();
  for (std::int32_t v : before)
    if (v < DRAVIT_DEBUG || v > DRAVIT_OFF) std::abort();
  if (!dravit::detail::SaveDvc(scope) || !dravit::detail::LoadDvc(scope)) std::abort();
  if (scope->threshold.load() != before[0]) std::abort();
  for (int d = 0; d < DRAVIT_DEST_COUNT; ++d)
    if (scope->destination[d].load() != before[1 + d]) std::abort();
  return 0;
}
