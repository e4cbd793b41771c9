#pragma once
// The registry and the two view roots of the class tests and benchmarks, emptied and destroyed.
#include "document/classes.h"
#include "document/document.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"

namespace doctest {

// Releases every class and empties the registry.
inline void EmptyClasses(CVpnClassList& list) {
  list.ForEachEntry([](CVpnClassList::Key k, CVpnClass* c) { return ReleaseClass(k, c, nullptr); });
  list.RemoveAll();
  list.ClearPortMaps();
}

// Empties the registry, deletes both trees, the devices and systems left out of them and the
// organisational objects, and clears the document's roots.
inline void DestroyClassWorld(CVpnClassList& list, CXelTreeItem* topology, CXelTreeItem* domains) {
  EmptyClasses(list);
  g_nContentsClearing = 1;
  domains->DeleteSubtree();
  topology->DeleteSubtree();
  while (!GetZephDeviceList()->empty()) delete GetZephDeviceList()->front();
  while (!GetConfigSystemList()->empty()) delete GetConfigSystemList()->front();
  CXelTunnel::DeleteInstance();
  CXelForward::DeleteInstance();
  DeleteInternet();
  g_nContentsClearing = 0;
  DocumentRoot(RootSlotTopology) = nullptr;
  DocumentRoot(RootSlotDomain) = nullptr;
}

}  // namespace doctest
