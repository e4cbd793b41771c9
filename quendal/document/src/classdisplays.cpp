/*
 * Holds the process-wide object that reads the display keys and passes the class list to the
 * document host; SetClassDisplays can swap it.
 */
#include "document/classdisplays.h"

#include <atomic>

#include "document/host.h"

namespace {
CClassDisplays g_defaultClassDisplays;
std::atomic<CClassDisplays*> g_classDisplays{&g_defaultClassDisplays};
}  // namespace

CClassDisplays& GetClassDisplays() { return *g_classDisplays.load(); }

void SetClassDisplays(CClassDisplays* displays) {
  // Null restores the built-in object, so GetClassDisplays never dereferences null.
  g_classDisplays.store(displays ? displays : &g_defaultClassDisplays);
}

ClassDisplayRequest ReadClassDisplayRequest() {
  bool ctrl = false, shift = false;
  GetClassDisplays().GetDisplayKeys(ctrl, shift);
  ClassDisplayRequest r;
  // Ctrl with Shift asks for the list and Ctrl alone for the rules, so both are never set
  // together.
  r.classList = ctrl && shift;
  r.systemRules = ctrl && !shift;
  return r;
}

int CClassDisplays::ShowClassList(CQuendalTasks* tasks, CVpnClassList* list) {
  return DocumentHost().ShowClassList(tasks, list);
}
