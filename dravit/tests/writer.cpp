// A separate process for the tests: writes records to its log, or prints a scope's thresholds as
// read at start.
//   dravit_writer write <scope> <count> <text>
//   dravit_writer thresholds <scope>
//   dravit_writer exit <scope>        (one record from a static destructor)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "dravit/dravit.h"

namespace {
// Writes one record when static objects are destroyed, after main's thread-locals are gone.
struct AtExitRecord {
  std::string scope;
  ~AtExitRecord() {
    if (scope.empty()) return;
    std::ostream** streams = nullptr;
    Dravit__RecordBegin(0, scope.c_str(), DRAVIT_FATAL, nullptr, "writer", 0, "", "", &streams, nullptr);
    for (std::ostream** s = streams; *s; ++s) {
      CKOutMargin m(*s, -1);
      **s << "written at exit";
    }
    Dravit__RecordEnd(0, streams);
  }
} g_atExit;
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "exit") == 0) {
    g_atExit.scope = argv[2];
    std::ostream** streams = nullptr;
    Dravit__RecordBegin(0, argv[2], DRAVIT_FATAL, nullptr, "writer", 0, "", "", &streams, nullptr);
    for (std::ostream** s = streams; *s; ++s) **s << "written in main";
    Dravit__RecordEnd(0, streams);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "write") == 0) {
    int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
      std::ostream** streams = nullptr;
      Dravit__RecordBegin(0, argv[2], DRAVIT_FATAL, nullptr, "writer", i, "", "", &streams, nullptr);
      for (std::ostream** s = streams; *s; ++s) {
        CKOutMargin m(*s, -1);
        **s << argv[4] << " " << i;
      }
      Dravit__RecordEnd(0, streams);
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "thresholds") == 0) {
    CDravitSeverity scope(argv[2]);
    SDravit__Severity* h = scope;
    std::printf("%d %d %d\n", scope.GetThreshold(), h->destination[DRAVIT_DEST_FILE].load(),
                h->destination[DRAVIT_DEST_BOX].load());
    return 0;
  }
  std::fprintf(stderr, "usage: dravit_writer write <scope> <count> <text> | thresholds <scope>\n");
  return 2;
}
