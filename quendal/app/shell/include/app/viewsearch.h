#pragma once
// The model's search calls answered over the main frame's tree views: a view is a CQuendalTreeView,
// a control item its tree item handle; the topology view is the main one the frame made.
#include "app/controls.h"
#include "app/mainframe.h"
#include "model/host.h"
#include "platform/ui/tree_ctrl.h"
#include "views/treeview.h"

template <class Base>
class CTreeViewSearch : public Base {
 public:
  using Base::Base;

  static CQuendalTreeView* treeView(void* view) { return static_cast<CQuendalTreeView*>(view); }
  static nbx::ui::HTreeItem handle(void* item) { return static_cast<nbx::ui::HTreeItem>(item); }
  void findSelect(void* view, void* item) override {
    CQuendalTreeView* v = treeView(view);
    if (CQuendalMainFrame* frame = GetMainFrameWindow()) frame->SetActiveView(v);
    v->SetItemState(handle(item), nbx::ui::kTvisSelected, nbx::ui::kTvisSelected);
    v->SelectItem(handle(item));
    v->EnsureVisible(handle(item));
  }
  CXelTreeItem* findTreeItem(void* view, void* item) override { return treeView(view)->GetXelTreeItem(handle(item)); }
  void* findTopologyView() override { return GetMainTopologyView(); }
  void* findFirstControlItem(void* view) override { return treeView(view)->GetRootItem(); }
  void* findWalk(void* view, void* item, int direction) override {
    return WalkTreeItem(*treeView(view), handle(item), direction != 0);
  }
  int findIsSelected(void* view, void* item) override {
    return treeView(view)->GetItemState(handle(item), nbx::ui::kTvisSelected) ? 1 : 0;
  }
  void findUnselect(void* view, void* item) override { treeView(view)->SetItemState(handle(item), 0, nbx::ui::kTvisSelected); }
  int findIsBold(void* view, void* item) override {
    return treeView(view)->GetItemState(handle(item), nbx::ui::kTvisBold) ? 1 : 0;
  }
  void* findControlItemOf(void* view, CXelTreeItem* target) override {
    CQuendalTreeView* v = treeView(view);
    for (nbx::ui::HTreeItem h = v->GetRootItem(); h; h = WalkTreeItem(*v, h, false))
      if (v->GetXelTreeItem(h) == target) return h;
    return nullptr;
  }
  void* findViewOfKind(int kind) override {
    CQuendalMainFrame* frame = GetMainFrameWindow();
    CQuendalTreeView* topology = frame ? frame->GetTopologyView() : GetMainTopologyView();
    CQuendalTreeView* domain = frame ? frame->GetDomainViewPane() : GetMainDomainView();
    for (CQuendalTreeView* v : {topology, domain})
      if (v && v->GetViewKind() == kind) return v;
    return nullptr;
  }
  int findKindOfView(void* view) override { return treeView(view)->GetViewKind(); }
  void* findLastControlItem(void* view) override { return GetLastTreeItem(*treeView(view), nullptr); }
  void findFinish(void* view) override {
    if (CQuendalMainFrame* frame = GetMainFrameWindow()) {
      frame->showNormal();
      frame->raise();
    }
    treeView(view)->update();
  }
};
