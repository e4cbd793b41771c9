// The main of every bench; with NBX_BENCH_QT, inside an offscreen Qt application attached to the
// window layer.
#include "bench_main.h"

#include <unistd.h>

#include <string_view>

#ifdef NBX_BENCH_QT
#include <QApplication>

#include "platform/win/qt.h"
#endif

namespace nbx::bench {

__attribute__((weak)) int setUp(int&, char**) { return -1; }
__attribute__((weak)) void tearDown() {}
__attribute__((weak)) void afterRatios() {}

namespace {

// The table's colours only when the arguments ask for them (--benchmark_color=true, or auto on a
// terminal), so that the logs stay plain text.
benchmark::ConsoleReporter::OutputOptions ReporterOptions(int argc, char** argv) {
  std::string_view color = "false";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--benchmark_color")
      color = "true";
    else if (arg.starts_with("--benchmark_color="))
      color = arg.substr(std::string_view("--benchmark_color=").size());
  }
  const bool on = color == "true" || color == "yes" || color == "1" || (color == "auto" && ::isatty(STDOUT_FILENO));
  return on ? benchmark::ConsoleReporter::OO_ColorTabular : benchmark::ConsoleReporter::OO_Tabular;
}

}  // namespace

}  // namespace nbx::bench

int main(int argc, char** argv) {
#ifdef NBX_BENCH_QT
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  nbx::win::qt::Attachment attachment;
#endif
  const int status = nbx::bench::setUp(argc, argv);
  if (status >= 0) return status;
  const auto options = nbx::bench::ReporterOptions(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    nbx::bench::tearDown();
    return 1;
  }
  nbx::bench::RateReporter reporter(options);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  nbx::bench::tearDown();
  benchmark::Shutdown();
  nbx::bench::printRatios();
  nbx::bench::afterRatios();
  return 0;
}
