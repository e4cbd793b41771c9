// Fuzz target of the package store with its parameter files: the input is the store's bytes, then
// after a NUL the bytes of a parameter file that every package of the store reads; each package's
// IPsec files are then built.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "certificates/packages.h"
#include "platform/ui/presenter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static nbx::ui::ScriptedPresenter ui;
  static nbx::ui::PresenterScope scope(ui);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string store = input.substr(0, cut);
  const std::string params = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  PackageList list;
  if (!ParsePackageStore(store, list)) return 0;
  for (const auto& package : list) {
    for (int drCheck : {0, 1}) {
      package->SetVpnInformationList(nullptr);
      if (!ParsePackageParameters(params, *package, drCheck)) break;
    }
    if (package->ComputeVersion() < 1 || package->ComputeVersion() > 2) std::abort();
    std::vector<PackageFile> files;
    if (BuildPackageFiles(*package, files))
      for (const PackageFile& f : files)
        if (f.bytes.empty()) std::abort();
  }
  ui.clear();
  return 0;
}
