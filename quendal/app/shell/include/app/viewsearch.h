/*
 * Supplies a mixin that overrides the search hooks of its Base, so that searching code can walk,
 * test and select tree items through CSearchView and CSearchItem alone. A search can get its view
 * from findTopologyView or findViewOfKind, start at the first or last item, step with findWalk and
 * show a hit with findSelect and findFinish. No state is kept between calls: the main frame is
 * asked for again whenever it is needed.
 */
#pragma once
// The model's search calls answered over the main frame's tree views: every view searched is a
// CQuendalTreeView; the topology view is the main one the frame made.
#include "app/controls.h"
#include "app/mainframe.h"
#include "model/host.h"
#include "platform/ui/tree_ctrl.h"
#include "views/treeview.h"

template <class Base>
class CTreeViewSearch : public Base {
 public:
  using Base::Base;

  static CQuendalTreeView* treeView(CSearchView* view) { return static_cast<CQuendalTreeView*>(view); }
  void findSelect(CSearchView* view, CSearchItem item) override {
    CQuendalTreeView* v = treeView(view);
    if (CQuendalMainFrame* frame = GetMainFrameWindow()) frame->SetActiveView(v);
    v->SetItemState(item, nbx::ui::kTvisSelected, nbx::ui::kTvisSelected);
    v->SelectItem(item);
    v->EnsureVisible(item);
  }
  CXelTreeItem* findTreeItem(CSearchView* view, CSearchItem item) override {
    return treeView(view)->GetXelTreeItem(item);
  }
  CSearchView* findTopologyView() override { return GetMainTopologyView(); }
  CSearchItem findFirstControlItem(CSearchView* view) override { return view->GetRootItem(); }
  // A zero direction becomes false, the value findControlItemOf uses to go on from the root; any
  // other number becomes true.
  CSearchItem findWalk(CSearchView* view, CSearchItem item, int direction) override {
    return WalkTreeItem(*view, item, direction != 0);
  }
  int findIsSelected(CSearchView* view, CSearchItem item) override {
    return view->GetItemState(item, nbx::ui::kTvisSelected) ? 1 : 0;
  }
  void findUnselect(CSearchView* view, CSearchItem item) override { view->SetItemState(item, 0, nbx::ui::kTvisSelected); }
  int findIsBold(CSearchView* view, CSearchItem item) override {
    return view->GetItemState(item, nbx::ui::kTvisBold) ? 1 : 0;
  }
  // Compares pointers from the root onwards, so the cost grows with the tree; null means that no
  // item carries the target.
  CSearchItem findControlItemOf(CSearchView* view, CXelTreeItem* target) override {
    CQuendalTreeView* v = treeView(view);
    for (nbx::ui::HTreeItem h = v->GetRootItem(); h; h = WalkTreeItem(*v, h, false))
      if (v->GetXelTreeItem(h) == target) return h;
    return nullptr;
  }
  // Without a frame the two global getters supply the views. Null views are skipped, and the
  // topology view is tested first.
  CSearchView* findViewOfKind(int kind) override {
    CQuendalMainFrame* frame = GetMainFrameWindow();
    CQuendalTreeView* topology = frame ? frame->GetTopologyView() : GetMainTopologyView();
    CQuendalTreeView* domain = frame ? frame->GetDomainViewPane() : GetMainDomainView();
    for (CQuendalTreeView* v : {topology, domain})
      if (v && v->GetViewKind() == kind) return v;
    return nullptr;
  }
  int findKindOfView(CSearchView* view) override { return treeView(view)->GetViewKind(); }
  CSearchItem findLastControlItem(CSearchView* view) override { return GetLastTreeItem(*view, nullptr); }
  void findFinish(CSearchView* view) override {
    if (CQuendalMainFrame* frame = GetMainFrameWindow()) {
      frame->showNormal();
      frame->raise();
    }
    view->update();
  }
};
