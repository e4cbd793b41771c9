// The main of every bench; with NBX_BENCH_QT, inside an offscreen Qt application attached to the
// window layer.
#include "bench_main.h"

#ifdef NBX_BENCH_QT
#include <QApplication>

#include "platform/win/qt.h"
#endif

namespace nbx::bench {

__attribute__((weak)) int setUp(int&, char**) { return -1; }
__attribute__((weak)) void tearDown() {}
__attribute__((weak)) void afterRatios() {}

}  // namespace nbx::bench

int main(int argc, char** argv) {
#ifdef NBX_BENCH_QT
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  nbx::win::qt::Attachment attachment;
#endif
  const int status = nbx::bench::setUp(argc, argv);
  if (status >= 0) return status;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    nbx::bench::tearDown();
    return 1;
  }
  nbx::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  nbx::bench::tearDown();
  benchmark::Shutdown();
  nbx::bench::printRatios();
  nbx::bench::afterRatios();
  return 0;
}
