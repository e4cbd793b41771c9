#pragma once
// The parameter block of an update run: built by the update commands, read by the class
// computation and by the sending run, alive for the whole run. One type under both names.
#include <cstdint>

class CVpnClassList;
class CVpnDevice;
class CQuendalDocument;
class CQuendalTasks;

struct UpdateRunParameters {
  CVpnClassList* classList = nullptr;   // the document's class registry; its devices are the run's
  CQuendalDocument* document = nullptr;
  // Reserved word, 0 when built; the class computation writes the index of its
  // "Generating classes" task here.
  std::intptr_t taskIndex = 0;
  CQuendalTasks* tasks = nullptr;       // the task facade of the Update task dialog
  int modifiedOnly = 0;                 // non-zero for "Update": devices whose status is modified
  CVpnDevice* singleDevice = nullptr;   // the device of a one-device run
};

using ClassUpdateParams = UpdateRunParameters;
