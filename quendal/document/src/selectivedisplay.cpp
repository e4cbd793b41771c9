/*
 * Keeps the families of the selective display, which are named sets of devices, and shows one set
 * at a time. Activating a family sets the displayed flag of the Zeph devices, rebuilds the views
 * and then marks the family as current. A family takes a slot in a shared table when it is
 * constructed and gives it back when destroyed; the slot links it to its toolbar button and
 * command number. The list owns its families, so they are removed through the delete, clear and
 * reset functions, which keep list, slots and current pointer in step.
 */
#include "document/selectivedisplay.h"

#include <algorithm>

#include "app/commandids.h"
#include "app/helpers.h"
#include "app/resource.h"
#include "document/host.h"
#include "model/host.h"
#include "model/zephdevice.h"

NBX_IMPLEMENT_CLASS(CSelectiveDisplayFamily, nbx::archive::Object, 1,
                    nbx::archive::kVersionable | nbx::archive::kCreatable)

namespace {
// The selection table: -1 marks a free slot, a used slot holds its own index.
constexpr int kFreeSlot = -1;
int g_slots[CSelectiveDisplayFamily::kSlots];
// Static storage starts as zeros, which would make slot 0 look used and the others not free. The
// fill must therefore run before the first family is constructed.
[[maybe_unused]] const bool g_slotsFreed = [] {
  std::fill(std::begin(g_slots), std::end(g_slots), kFreeSlot);
  return true;
}();
CSelectiveDisplayFamily* g_current = nullptr;

// Returns the lowest free slot, or -1 when the table is full. A family without a slot still exists
// and can be activated, but it has no button and no command reaches it.
int takeSlot() {
  for (int i = 0; i < CSelectiveDisplayFamily::kSlots; ++i)
    if (g_slots[i] == kFreeSlot) {
      g_slots[i] = i;
      return i;
    }
  return -1;
}

void showButton(const CSelectiveDisplayFamily* f) {
  if (f->GetSlotIndex() >= 0) DocumentHost().ShowDisplayFamilyButton(f->GetSlotIndex(), f->GetName());
}
void hideButton(const CSelectiveDisplayFamily* f) {
  if (f->GetSlotIndex() >= 0) DocumentHost().HideDisplayFamilyButton(f->GetSlotIndex());
}
}  // namespace

CSelectiveDisplayFamily::CSelectiveDisplayFamily() : m_slot(takeSlot()) {}
CSelectiveDisplayFamily::CSelectiveDisplayFamily(const std::string& name, const std::string& comments)
    : m_name(name), m_comments(comments), m_slot(takeSlot()) {}

CSelectiveDisplayFamily::~CSelectiveDisplayFamily() {
  if (m_slot >= 0) g_slots[m_slot] = kFreeSlot;
  // MarkCurrent and SelectiveDisplayAllowsUpdates dereference this pointer, so it must not outlive
  // its family.
  if (g_current == this) g_current = nullptr;
}

// The slot is not stored: a loaded family takes a new one in its constructor. Loading appends to
// the members, so it expects a newly created object.
void CSelectiveDisplayFamily::Serialize(nbx::archive::Archive& ar) {
  ar.SerializeText(m_name);
  ar.SerializeText(m_comments);
  if (ar.IsStoring())
    nbx::archive::WriteObjectList<CZephDevice>(ar, m_members);
  else
    for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
      // A member is a device: the family's pages and clearings read every one.
      auto* device = ar.ReadObject<CZephDevice>();
      if (!device) throw nbx::archive::ArchiveException(nbx::archive::ArchiveException::badIndex);
      m_members.push_back(device);
    }
}

void CSelectiveDisplayFamily::MarkCurrent() {
  for (CSelectiveDisplayFamily* f : GetSelectiveDisplayFamilies()) f->m_activated = 0;
  if (g_current) g_current->m_activated = 0;
  m_activated = 1;
  g_current = this;
}

bool CSelectiveDisplayFamily::HasMember(const CZephDevice* device) const {
  return std::find(m_members.begin(), m_members.end(), device) != m_members.end();
}

// Does nothing until the configuration is ready. The current pointer is null while the views are
// rebuilt, and the family becomes current only afterwards.
void CSelectiveDisplayFamily::Activate() {
  if (!modelHost().configurationReady()) return;
  if (CZephDevice::List* devices = GetZephDeviceList())
    for (CZephDevice* d : *devices) d->SetDisplayed(IsDefault() || HasMember(d) ? 1 : 0);
  g_current = nullptr;
  DocumentHost().RebuildSelectiveDisplayViews();
  MarkCurrent();
}

CSelectiveDisplayFamilyList& GetSelectiveDisplayFamilies() {
  static auto* list = new CSelectiveDisplayFamilyList;
  return *list;
}

CSelectiveDisplayFamily* GetCurrentSelectiveDisplayFamily() { return g_current; }

void ClearSelectiveDisplayFamilies() {
  CSelectiveDisplayFamilyList list;
  // The shared list is already empty while the families are deleted, so nothing can reach a
  // half-deleted one through it.
  list.swap(GetSelectiveDisplayFamilies());
  for (CSelectiveDisplayFamily* f : list) delete f;
  g_current = nullptr;
}

void ResetSelectiveDisplayFamilies() {
  // The buttons go first, because hiding them needs the slot numbers of families that are about to
  // be deleted. With the table free again, the new family gets slot 0.
  for (CSelectiveDisplayFamily* f : GetSelectiveDisplayFamilies()) hideButton(f);
  ClearSelectiveDisplayFamilies();
  std::fill(std::begin(g_slots), std::end(g_slots), kFreeSlot);
  GetSelectiveDisplayFamilies().push_back(new CSelectiveDisplayFamily(ConsoleText::text(IDS_FAMILY_ALL), ""));
}

void DeleteSelectiveDisplayFamily(CSelectiveDisplayFamily* family) {
  auto& list = GetSelectiveDisplayFamilies();
  // Taken off the list before anything else, so that front() below is a family that remains. The
  // pointer must not be null and is invalid after the call.
  std::erase(list, family);
  hideButton(family);
  if (family->IsActivated() && !list.empty()) {
    list.front()->Activate();
    if (list.front()->GetSlotIndex() >= 0) DocumentHost().CheckDisplayFamilyButton(list.front()->GetSlotIndex());
  }
  delete family;
  // A single family offers no choice, so its button is hidden, matching the limit in
  // ShowSelectiveDisplayFamilyButtons.
  if (list.size() == 1) hideButton(list.front());
}

void RemoveDeviceFromSelectiveDisplayFamilies(CZephDevice* device) {
  // Emptied families are only noted here, because deleting one erases it from the list this loop
  // walks. A family that had no members beforehand is left alone.
  std::vector<CSelectiveDisplayFamily*> emptied;
  for (CSelectiveDisplayFamily* f : GetSelectiveDisplayFamilies()) {
    auto& m = f->GetMembers();
    const bool had = std::find(m.begin(), m.end(), device) != m.end();
    std::erase(m, device);
    if (had && m.empty() && !f->IsDefault()) emptied.push_back(f);
  }
  for (CSelectiveDisplayFamily* f : emptied) DeleteSelectiveDisplayFamily(f);
}

bool HasFreeSelectiveDisplaySlot() {
  return std::find(std::begin(g_slots), std::end(g_slots), kFreeSlot) != std::end(g_slots);
}

CSelectiveDisplayFamily* FindSelectiveDisplayFamily(const std::string& name, const CSelectiveDisplayFamily* except) {
  for (CSelectiveDisplayFamily* f : GetSelectiveDisplayFamilies())
    if (f != except && f->GetName() == name) return f;
  return nullptr;
}

int SelectiveDisplayAllowsUpdates() { return !g_current || g_current->IsDefault() ? 1 : 0; }

bool OnSelectiveDisplayFamilyCommand(unsigned id) {
  if (id < ID_SELECTIVE_FAMILY_FIRST || id > ID_SELECTIVE_FAMILY_LAST) return false;
  // The command number follows the slot, not the place in the list. With slots 0, 1 and 2,
  // deleting the family in slot 1 leaves the last one at first command plus 2, and the next new
  // family takes slot 1.
  const int slot = static_cast<int>(id - ID_SELECTIVE_FAMILY_FIRST);
  for (CSelectiveDisplayFamily* f : GetSelectiveDisplayFamilies())
    if (f->GetSlotIndex() == slot) {
      f->Activate();
      return true;
    }
  return false;
}

void ShowSelectiveDisplayFamilyButtons() {
  auto& list = GetSelectiveDisplayFamilies();
  if (list.empty()) {
    ResetSelectiveDisplayFamilies();
    return;
  }
  if (list.size() < 2) return;
  for (CSelectiveDisplayFamily* f : list) showButton(f);
}
