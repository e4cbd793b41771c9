#pragma once
// What the benches over topologies share: the document's two trees made and taken down, and a walk
// that counts the items.
#include "document/document.h"
#include "model/host.h"
#include "model/system.h"
#include "model/xelobject.h"

namespace nbx::bench {

struct DocumentTrees {
  CXelTreeItem* topology;
  CXelTreeItem* domains;
};

// An empty topology under the Internet object and an empty domain tree, as the document's roots.
inline DocumentTrees MakeDocumentTrees() {
  DocumentTrees t{new CXelTreeItem(GetInternet(), nullptr), new CXelTreeItem(CXelTunnel::GetInstance(), nullptr)};
  DocumentRoot(RootSlotTopology) = t.topology;
  DocumentRoot(RootSlotDomain) = t.domains;
  return t;
}

// Both trees go with their objects, so that no run leaves objects to the next.
inline void ClearDocumentTrees() {
  g_nContentsClearing = 1;
  for (int slot : {RootSlotTopology, RootSlotDomain})
    if (CXelTreeItem* root = DocumentRoot(slot)) root->DeleteSubtree();
  g_nContentsClearing = 0;
  DocumentRoot(RootSlotTopology) = nullptr;
  DocumentRoot(RootSlotDomain) = nullptr;
  modelHost().setViewRoot(RootTopology, nullptr);
  modelHost().setViewRoot(RootDomain, nullptr);
}

// A walk callback adding one to the long its context points at.
inline int CountItem(CXelTreeItem*, CXelTreeItem*, void* context) {
  ++*static_cast<long*>(context);
  return 1;
}

}  // namespace nbx::bench
