// Dravit__Manage: the management sheet lives in the Qt part of the library (DravitSheet), loaded
// from the folder of this library when the sheet is first asked for, so the core stays free of Qt.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "dravit_detail.h"

namespace {

using SheetEntry = int (*)(void*);

SheetEntry sheetEntry() {
  static SheetEntry entry = [] () -> SheetEntry {
    Dl_info info{};
    std::string dir;
    if (::dladdr(reinterpret_cast<const void*>(&Dravit__Manage), &info) && info.dli_fname) {
      dir = info.dli_fname;
      auto slash = dir.find_last_of('/');
      dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    }
    std::string lib = dir + "libDravitSheet.so";
    void* h = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!h) {
      std::fprintf(stderr, "Dravit: cannot load the management sheet: %s\n", ::dlerror());
      return nullptr;
    }
    auto f = reinterpret_cast<SheetEntry>(::dlsym(h, "DravitSheet__Run"));
    if (!f) std::fprintf(stderr, "Dravit: the management sheet has no entry point\n");
    return f;
  }();
  return entry;
}

}  // namespace

int Dravit__Manage(void* parent) {
  SheetEntry run = sheetEntry();
  return run ? run(parent) : -1;
}
