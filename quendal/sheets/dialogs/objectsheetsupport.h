#pragma once
// What the object sheets of the managers, the QUILC groups, the clients and the client groups share.
#include <string>

#include "model/xelobject.h"

class CVpnObject;

// Builds the object's sheet as the model's Properties asks for it and shows it; nothing when the
// object is of another class or the window cannot be made.
template <class Sheet, class Object>
int OpenObjectSheet(CXelObject* object, int, int, int startPage) {
  auto* o = dynamic_cast<Object*>(object);
  if (!o) return 0;
  auto* sheet = new Sheet(o, nullptr, startPage);
  if (!sheet->Open()) delete sheet;
  return 0;
}

// "<type> "<name>" Properties".
std::string ObjectSheetCaption(CVpnObject& object);
// The object's tree items redrawn and the document marked modified.
void UpdateItemsAndMarkModified(CVpnObject* object);
// Walks each domain of the domain view for the items of objects of the object's type and name: one
// directly under the domain marks the devices it concerns and ends that domain's walk; one under a
// device marks that device and redraws it.
void MarkDevicesCarryingObject(CVpnObject* object);
