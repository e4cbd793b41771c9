#include "document/classdisplays.h"

#include <atomic>

namespace {
CClassDisplays g_defaultClassDisplays;
std::atomic<CClassDisplays*> g_classDisplays{&g_defaultClassDisplays};
std::atomic<ClassListDisplay> g_classListDisplay{nullptr};
}  // namespace

CClassDisplays& GetClassDisplays() { return *g_classDisplays.load(); }

void SetClassDisplays(CClassDisplays* displays) {
  g_classDisplays.store(displays ? displays : &g_defaultClassDisplays);
}

ClassDisplayRequest ReadClassDisplayRequest() {
  bool ctrl = false, shift = false;
  GetClassDisplays().GetDisplayKeys(ctrl, shift);
  ClassDisplayRequest r;
  r.classList = ctrl && shift;
  r.systemRules = ctrl && !shift;
  return r;
}

void SetClassListDisplay(ClassListDisplay display) { g_classListDisplay.store(display); }

int CClassDisplays::ShowClassList(CQuendalTasks* tasks, CVpnClassList* list) {
  ClassListDisplay display = g_classListDisplay.load();
  return display ? display(tasks, list) : 1;
}
