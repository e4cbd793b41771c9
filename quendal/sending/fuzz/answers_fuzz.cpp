// Fuzz target of the devices' answers as the console decodes them. The first byte picks the
// answer, the rest is its value as the secured layer hands it over:
//   0  the update run's version object, read in its first phase (with the upgrade model) and its
//      second; both readings give the same version, and a version is at most "nn.nn.nn" long
//   1  the polling run's answers: the version object, the route table's status word and the
//      serial of a sysDescr text
//   2  the serial a CIK exchange received, through the console's CIK callbacks
//   3  the serial a Register exchange received, through the Register callback, then, when the
//      callback let it go on, recorded as the registration does: "register.db" saved and read back
//      holds that device's serial
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/quendalapp.h"
#include "kelvet/comrequest.h"
#include "platform/base/paths.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "registration/cikregister.h"
#include "registration/database.h"
#include "sending/polling.h"
#include "sending/routes.h"
#include "sending/update.h"

namespace fs = std::filesystem;

namespace {

void version(const unsigned char* v, std::size_t n) {
  char model = 0;
  const std::string first = ParseVersionValue(v, n, &model);
  const std::string second = ParseVersionValue(v, n);
  if (first != second || first.size() > 8) std::abort();
  (void)IsVersionAdequate(first, "04.03.01");
}

// Whether the callback let the exchange go on; it then gave the date and the hour.
template <class Context>
bool exchange(const std::string& serial, int (*callback)(Context*)) {
  Context context;
  context.m_serial = CBuffer(serial.data(), serial.size(), 0);
  if (!callback(&context)) return false;
  if (context.m_date.Size() != 6 || context.m_hour.Size() != 6) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every question gets its default answer; what was asked is dropped after each input.
  static nbx::ui::ScriptedPresenter presenter;
  static const bool ready = [] {
    nbx::ui::setPresenter(&presenter);
    std::string t = (fs::temp_directory_path() / "answers-fuzz-XXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    for (const char* d : {"home", "settings", "run", "appdata"}) fs::create_directories(t + "/" + d);
    ::chmod((t + "/run").c_str(), 0700);
    ::setenv("NBX_HOME", (t + "/home").c_str(), 1);
    ::setenv("NBX_SETTINGS", (t + "/settings").c_str(), 1);
    ::setenv("NBX_RUNTIME", (t + "/run").c_str(), 1);
    ::setenv("NBX_APPDATA", (t + "/appdata").c_str(), 1);
    fs::create_directories(nbx::paths::join(nbx::tools::GetVeldmarkCommonDirectory(0, 0), "CikRegister"));
    return true;
  }();
  (void)ready;
  static CQuendalApp app;
  if (size < 1) return 0;
  const unsigned char* v = data + 1;
  const std::size_t n = size - 1;
  const std::string value(reinterpret_cast<const char*>(v), n);
  switch (data[0] % 4) {
    case 0:
      version(v, n);
      break;
    case 1:
      version(v, n);
      (void)IsRouteApplied(v, n);
      if (SerialOfSysDescr(value).size() > value.size()) std::abort();
      break;
    case 2:
      exchange<CComContextCIK>(value, CikCallback);
      exchange<CComContextCIK>(value, CikBeforeRegisterCallback);
      break;
    default: {
      if (!exchange<CComContextRegister>(value, RegisterCallback)) break;
      constexpr std::uint32_t kAddress = 0x0A000001;
      app.m_RegisterDatabase.clear();
      RecordRegistration(value, kAddress);
      if (SaveRegisterDatabase() && app.InitRegisterDatabase()) {
        const auto it = app.m_RegisterDatabase.find(kAddress);
        if (it == app.m_RegisterDatabase.end() || it->second != value) std::abort();
      }
      break;
    }
  }
  presenter.clear();
  return 0;
}
