// A separate process for the tests: writes records to its log, or prints a scope's thresholds as
// read at start.
//   dravit_writer write <scope> <count> <text>
//   dravit_writer thresholds <scope>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "dravit/dravit.h"

int main(int argc, char** argv) {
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
