#pragma once
// The document's answers to what the model asks of it: the format version of the file being read
// or written, the view roots, the marked item, the modified flag, the display changes of an
// object's items and of the views, and whether a long operation runs. A mixin over any model host,
// so that the console's host adds it to the application's answers.
#include "document/document.h"
#include "model/host.h"

// The version the model sees: that of the file being (or last) read or written, the current one
// before any file.
int DocumentModelVersion();
// The program's document (the application's), null before it exists.
CQuendalDocument* ProgramDocument();
CXelTreeItem* GetActiveDomainRootItem();
CXelTreeItem* GetActiveTopologyRootItem();
// The root item of the main frame's active view (null with no active view).
CXelTreeItem* GetActiveViewRootItem();
// Takes a device that is being destroyed out of the retry lists and the selective-display families.
void ForgetDestroyedDevice(CZephDevice* device);

template <class Base>
class DocumentModelHostOf : public Base {
 public:
  using Base::Base;
  int documentVersion() override { return DocumentModelVersion(); }
  CXelTreeItem* viewRoot(ERootKind kind) override { return DocumentRoot(slotOf(kind)); }
  void setViewRoot(ERootKind kind, CXelTreeItem* item) override { DocumentRoot(slotOf(kind)) = item; }
  CXelTreeItem* activeDomainRoot() override { return GetActiveDomainRootItem(); }
  CXelTreeItem* activeTopologyRoot() override { return GetActiveTopologyRootItem(); }
  CXelTreeItem* currentMarkedItem() override {
    CQuendalDocument* d = ProgramDocument();
    return d ? d->GetMarkedItem() : nullptr;
  }
  void documentModified() override {
    if (CQuendalDocument* d = ProgramDocument()) d->SetModifiedFlag(1);
  }
  void updateObjectItems(CVpnObject* object, int action, long extra) override {
    if (CQuendalDocument* d = ProgramDocument())
      d->UpdateObjectItems(object, action, reinterpret_cast<CVpnObject*>(extra));
  }
  void updateAllViews(long hint) override {
    if (CQuendalDocument* d = ProgramDocument()) d->UpdateAllViews(hint);
  }
  void deviceDestroyed(CZephDevice* device) override {
    ForgetDestroyedDevice(device);
    Base::deviceDestroyed(device);
  }
  int operationInProgress() override { return IsDocumentOperationInProgress() || Base::operationInProgress(); }

 private:
  static int slotOf(ERootKind kind) {
    switch (kind) {
      case RootDomain: return RootSlotDomain;
      case RootTopology: return RootSlotTopology;
      case RootRealDomain: return RootSlotRealDomain;
      default: return RootSlotRealTopology;
    }
  }
};

using CDocumentModelHost = DocumentModelHostOf<DefaultModelHost>;
