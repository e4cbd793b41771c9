#pragma once
// Both main tree views over a document, created and filled as the frame does, offscreen.
#include "views/treeview.h"

struct MainViews {
  CQuendalDomainView domain;
  CQuendalTopologyView topology;
  explicit MainViews(CQuendalDocument* doc) : domain(doc), topology(doc) {
    SetMainViews(&domain, &topology);
    for (CQuendalTreeView* v : {static_cast<CQuendalTreeView*>(&domain), static_cast<CQuendalTreeView*>(&topology)}) {
      v->OnCreate();
      v->resize(400, 900);
      v->OnInitialUpdate();
    }
  }
  ~MainViews() {
    SetMainViews(nullptr, nullptr);
    // The items go without notices: the view items stay the world's.
    domain.setOwner(nullptr);
    topology.setOwner(nullptr);
  }
  MainViews(const MainViews&) = delete;
  MainViews& operator=(const MainViews&) = delete;
};
