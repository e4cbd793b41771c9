// The reachability order of the run: which devices are asked at once (the leading devices), which
// wait for which (the devices behind a device) and which cannot be reached, from the topology tree.
#include <functional>
#include <set>

#include "common.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "quendaltask/tasks.h"
#include "resource.h"
#include "sending/update.h"

using namespace nbx::sending;

namespace {

// Gives null for a null item as well as for an item of another type, so callers test a single
// pointer. The type code is checked before the static_cast because the cast itself checks nothing.
CVpnDevice* DeviceOfItem(CXelTreeItem* item) {
  return item && item->GetObjectTypeCode() == kTypeDevice ? static_cast<CVpnDevice*>(item->GetObject()) : nullptr;
}

bool Registered(CVpnDevice* d) { return d->CheckKeysAndRegistration(1) != 0; }

// MORL-family devices at the tail, the others at the head.
void AddOrdered(std::list<CVpnDevice*>& list, CVpnDevice* d) {
  // Devices pushed at the head end up in reverse order of arrival: adding A, then a MORL device M,
  // then B gives B, A, M.
  if (d->IsMorlFamily())
    list.push_back(d);
  else
    list.push_front(d);
}

// Ends the item's record as failed, if it has one, then goes down through the child items that are
// devices. A device without a record is passed over, but its children are still visited. The item
// must not be null.
void MarkUnreachable(CXelTreeItem* item, CQuendalTasks* tasks) {
  UpdateRunState& s = GetUpdateRunState();
  if (CVpnDevice* d = DeviceOfItem(item)) {
    if (CVpnInterrogationsBeforeUpdate* r = s.firstPass.LookupLocked(d->GetName())) {
      if (tasks) {
        tasks->SetTaskProgress(r->GetTaskRow(), kTaskProgressComplete);
        tasks->SetTaskState(r->GetTaskRow(), kTaskStateFailed, Text(IDS_UNREACHABLE_DEVICE, {d->GetName()}),
                            kTaskLevelError);
        tasks->SetTaskStateLabel(r->GetTaskRow(), Text(IDS_UNREACHABLE));
      }
      AddUniqueLocked(FailedDevices, d);
    }
    // Comes last for this device, because the task row used above is read from its record.
    RemoveFirstPassInterrogation(d, nullptr);
  }
  for (CXelTreeItem* c : item->GetChildren())
    if (c->GetObjectTypeCode() == kTypeDevice) MarkUnreachable(c, tasks);
}

struct Wave {
  CQuendalTasks* tasks;
  // The list is that of the nearest installed device above, or the leading list. An installed
  // device opens a list of its own for its children, a transparent one hands its children on to
  // the same list, and below a device in another state the children are marked unreachable. An
  // item that is not a device ends the descent.
  void Collect(CXelTreeItem* c, std::list<CVpnDevice*>& list) {
    UpdateRunState& s = GetUpdateRunState();
    CVpnDevice* d = DeviceOfItem(c);
    if (!d) return;
    if (d->IsInstalled()) {
      // A manager gateway or an unregistered device is not queued here, but its children are still
      // collected under its name. EndOrphans later settles whether anything leads to them.
      if (!Contains(s.managerGateways, d) && Registered(d)) AddOrdered(list, d);
      std::list<CVpnDevice*>& own = s.devicesBehind[d->GetName()];
      own.clear();
      for (CXelTreeItem* g : c->GetChildren()) Collect(g, own);
    } else if (d->IsTransparent()) {
      for (CXelTreeItem* g : c->GetChildren()) Collect(g, list);
    } else {
      for (CXelTreeItem* g : c->GetChildren()) MarkUnreachable(g, tasks);
    }
  }
  // The skipped child is the branch the climb came from; collecting it too would queue its devices
  // a second time.
  void CollectOthers(CXelTreeItem* parent, CXelTreeItem* skip, std::list<CVpnDevice*>& list) {
    for (CXelTreeItem* c : parent->GetChildren())
      if (c != skip) Collect(c, list);
  }
  // Leaves the subtree of the starting item alone and marks its siblings at each level up to the
  // root's children. With root > A > B and a start at B, the other children of A are marked, then
  // the other children of root.
  void MarkOthersAbove(CXelTreeItem* from, CXelTreeItem* root) {
    for (CXelTreeItem* l = from; l && l != root && l->GetParent(); l = l->GetParent())
      for (CXelTreeItem* c : l->GetParent()->GetChildren())
        if (c != l) MarkUnreachable(c, tasks);
  }
};

bool Blocking(CVpnDevice* d) { return (d->IsInstalled() && !Registered(d)) || d->IsUninstalled(); }

// The way is open when the climb meets the root before a blocking device. A climb that runs out of
// parents without meeting the root gives false.
bool IsOpenManagerItem(CXelTreeItem* item, CXelTreeItem* root) {
  for (CXelTreeItem* p = item->GetParent(); p; p = p->GetParent()) {
    if (p == root) return true;
    if (CVpnDevice* d = DeviceOfItem(p))
      if (Blocking(d)) return false;
  }
  return false;
}

// Searches depth first. A place of the local manager that is blocked does not end the search, so
// an open place further on can still be found.
CXelTreeItem* FindOpenManagerItem(CXelTreeItem* item, CXelTreeItem* root, CVpnBaseManager* local) {
  for (CXelTreeItem* c : item->GetChildren()) {
    if (c->GetObject() == local && IsOpenManagerItem(c, root)) return c;
    if (CXelTreeItem* f = FindOpenManagerItem(c, root, local)) return f;
  }
  return nullptr;
}

// Devices that would wait for a device that is never asked (no record in the run), and records
// that no order reaches, end as unreachable instead of holding the run.
void EndOrphans(CQuendalTasks* tasks) {
  UpdateRunState& s = GetUpdateRunState();
  // Reached: the leading devices, and the devices behind a reached device that is asked (it has a
  // record) or leading (a passed-over leading device defers its devices behind to the retry).
  std::set<CVpnDevice*> reached;
  // The insertion test comes first, so lists that name each other cannot recurse for ever. A
  // device without a record that does not lead counts as reached, but the devices behind it are
  // not followed.
  std::function<void(CVpnDevice*)> reach = [&](CVpnDevice* d) {
    if (!reached.insert(d).second) return;
    if (!s.firstPass.LookupLocked(d->GetName()) && !Contains(s.leadingDevices, d)) return;
    auto it = s.devicesBehind.find(d->GetName());
    if (it == s.devicesBehind.end()) return;
    for (CVpnDevice* b : it->second) reach(b);
  };
  for (CVpnDevice* d : std::vector<CVpnDevice*>(s.leadingDevices.begin(), s.leadingDevices.end())) reach(d);
  // The orphans are gathered first and ended afterwards, since removing records inside the loop
  // would change the collection being walked.
  std::vector<CVpnDevice*> orphans;
  {
    ThreadsLock lock;
    for (auto& [name, r] : s.firstPass.Items())
      if (!reached.count(r->GetDevice())) orphans.push_back(r->GetDevice());
  }
  for (CVpnDevice* d : orphans) {
    CVpnInterrogationsBeforeUpdate* r = s.firstPass.LookupLocked(d->GetName());
    // The lock was released after the gathering, so the record is looked up again and may be gone.
    if (!r) continue;
    if (tasks) {
      tasks->SetTaskProgress(r->GetTaskRow(), kTaskProgressComplete);
      tasks->SetTaskState(r->GetTaskRow(), kTaskStateFailed, Text(IDS_UNREACHABLE_DEVICE, {d->GetName()}),
                          kTaskLevelError);
      tasks->SetTaskStateLabel(r->GetTaskRow(), Text(IDS_UNREACHABLE));
    }
    AddUniqueLocked(FailedDevices, d);
    RemoveFirstPassInterrogation(d, nullptr);
  }
}

}  // namespace

// Climbs twice. The first climb goes from the manager to the nearest installed device and fills
// the leading list; the second goes on to the root and turns the waiting round, so upper devices
// wait for lower ones. With root > G1 > G2 > manager, both installed and registered, G2 leads, G1
// waits for G2, and the root's other branches wait for G1.
void CSendInterrogationsBeforeUpdate::OrderFromManagerItem(CXelTreeItem* root, CXelTreeItem* managerItem,
                                                           CQuendalTasks* tasks) {
  UpdateRunState& s = GetUpdateRunState();
  CVpnBaseManager* local = GetLocalManager(1);
  s.managersBehindDevice.clear();
  s.managerGateways.clear();
  DeviceManagersMap behind;
  BuildManagersBehindMap(behind);
  for (auto& [d, list] : behind) {
    s.managersBehindDevice[d] = *list;
    // Must be filled before the climb, because Collect consults the gateways to leave them out of
    // its lists.
    for (CVpnBaseManager* m : *list)
      if (m == local && d->IsInstalled()) AddUnique(s.managerGateways, d);
  }
  ClearManagersBehindMap(behind);
  s.devicesBehind.clear();
  s.leadingDevices.clear();

  Wave wave{tasks};
  CXelTreeItem* from = managerItem;
  CXelTreeItem* gatewayItem = nullptr;
  bool blocked = false;
  for (;;) {
    CXelTreeItem* p = from->GetParent();
    if (!p) break;
    CVpnDevice* d = p == root ? nullptr : DeviceOfItem(p);
    if (d && d->IsUninstalled()) {
      blocked = true;
      break;
    }
    // Done before the parent itself is judged: the manager's siblings are on its own side of the
    // gateway and wait for no device above them.
    wave.CollectOthers(p, from, s.leadingDevices);
    if (p == root) break;
    if (d && d->IsInstalled()) {
      if (Registered(d))
        AddOrdered(s.leadingDevices, d);
      else
        blocked = true;
      gatewayItem = p;
      break;
    }
    from = p;
  }
  if (blocked) {
    wave.MarkOthersAbove(from->GetParent() ? from->GetParent() : from, root);
    return;
  }
  // Without an installed device between the manager and the root, the first climb has already
  // collected all the branches.
  if (!gatewayItem) return;
  // From the gateway up to the root: each device waits for the one behind which it is found.
  CXelTreeItem* l = gatewayItem;
  std::string name;
  std::list<CVpnDevice*>* list = nullptr;
  bool passingTransparent = false;
  while (l && l != root && l->GetParent()) {
    CXelTreeItem* p = l->GetParent();
    // A transparent device gets no list, so the level above it goes on filling the list of the
    // device below. With root > T > G and T transparent, the other children of both T and root
    // wait for G.
    if (!passingTransparent) {
      CVpnDevice* f = DeviceOfItem(l);
      name = f ? f->GetName() : std::string();
      list = &s.devicesBehind[name];
    }
    passingTransparent = false;
    if (p != root) {
      CVpnDevice* pd = DeviceOfItem(p);
      if (pd && pd->IsInstalled()) {
        AddOrdered(*list, pd);
      } else if (pd && pd->IsTransparent()) {
        passingTransparent = true;
      } else if (pd && pd->IsUninstalled()) {
        wave.MarkOthersAbove(p, root);
        for (CXelTreeItem* c : p->GetChildren())
          if (c != l) MarkUnreachable(c, tasks);
        break;
      }
    }
    wave.CollectOthers(p, l, *list);
    l = p;
  }
}

void CSendInterrogationsBeforeUpdate::OrderDevices(UpdateRunParameters* params) {
  UpdateRunState& s = GetUpdateRunState();
  CQuendalTasks* tasks = params ? params->tasks : nullptr;
  CXelTreeItem* root = GetTopologyViewRootItem();
  CVpnBaseManager* local = GetLocalManager(1);
  CXelTreeItem* managerItem = root && local ? FindOpenManagerItem(root, root, local) : nullptr;
  if (!managerItem) {
    s.devicesBehind.clear();
    s.leadingDevices.clear();
    if (root)
      for (CXelTreeItem* c : root->GetChildren()) MarkUnreachable(c, tasks);
    EndOrphans(tasks);
    return;
  }
  OrderFromManagerItem(root, managerItem, tasks);
  // The climb started from one place of the manager only. A registered, installed device that has
  // the local manager behind it according to the map leads as well.
  for (auto& [d, managers] : s.managersBehindDevice) {
    bool withLocal = false;
    for (CVpnBaseManager* m : managers) withLocal |= m == local;
    if (withLocal && !Contains(s.leadingDevices, d) && d->IsInstalled() && Registered(d))
      AddOrdered(s.leadingDevices, d);
  }
  // Has to follow the additions above, since it judges reachability from the finished lists.
  EndOrphans(tasks);
}
