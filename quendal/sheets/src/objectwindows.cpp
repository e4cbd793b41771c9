/*
 * Gathers the model objects that have a property sheet and closes or refreshes those sheets as one
 * kind of window. The list is rebuilt from the model at each call, so nothing here has to track
 * sheets opening or closing.
 */
#include "sheets/objectwindows.h"

#include "app/apphost.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/zephdevice.h"

namespace {

template <class List>
void collect(std::vector<CVpnObject*>& out, List* list) {
  // A list that does not exist counts as empty.
  if (!list) return;
  for (auto* o : *list)
    if (o && o->GetPropertySheet()) out.push_back(o);
}

class CObjectSheetWindows : public CObjectWindowKind {
 public:
  bool IsOpen() override { return !CollectObjectsWithWindows().empty(); }
  void Close() override {
    // Iterates over a separate vector of pointers, so destroying a sheet does not disturb the
    // loop.
    for (CVpnObject* o : CollectObjectsWithWindows()) o->DestroyPropertySheet();
  }
  void Refresh() override {
    for (CVpnObject* o : CollectObjectsWithWindows()) o->RefreshPropertySheet();
  }
};

}  // namespace

std::vector<CVpnObject*> CollectObjectsWithWindows() {
  std::vector<CVpnObject*> out;
  if (CVpnManager* root = GetRootManager(); root && root->GetPropertySheet()) out.push_back(root);
  collect(out, GetConfigSubManagerList());
  collect(out, GetConfigYrtList());
  collect(out, GetZephDeviceList());
  collect(out, GetConfigSystemList());
  collect(out, CVpnQuilGroup::GetList());
  collect(out, CVpnClientGroup::GetList());
  collect(out, CVpnClient::GetList());
  collect(out, GetDomainViewDomainList());
  return out;
}

CObjectWindowKind& ObjectSheetWindows() {
  // Built on the first call and shared afterwards, so the returned reference outlives the call.
  static CObjectSheetWindows kind;
  return kind;
}
