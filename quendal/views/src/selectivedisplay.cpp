/*
 * Keeps the selective display families: the global list that owns them, the table of slots and the
 * pointer to the current one. A family takes the lowest free slot when constructed and frees it
 * when destroyed. Resetting deletes the listed families and creates "All" anew, and removing a
 * device also deletes a family that it leaves empty, unless that is the default one.
 */
#include "views/selectivedisplay.h"

#include <algorithm>

#include "model/zephdevice.h"
#include "platform/ui/strings.h"
#include "views/resource.h"

NBX_IMPLEMENT_CLASS(CSelectiveDisplayFamily, nbx::archive::Object, 1,
                    nbx::archive::kVersionable | nbx::archive::kCreatable)

namespace {
int g_slots[CSelectiveDisplayFamily::kSlots] = {};  // 0 free, 1 taken
CSelectiveDisplayFamily* g_current = nullptr;

// Returns -1 when every slot is taken; the family is still built, and its destructor then frees
// nothing.
int takeSlot() {
  for (int i = 0; i < CSelectiveDisplayFamily::kSlots; ++i)
    if (!g_slots[i]) {
      g_slots[i] = 1;
      return i;
    }
  return -1;
}

void registerViewStrings() {
  static const bool done = [] {
    nbx::ui::registerStrings("nbx_views", {{IDS_FAMILY_ALL, "All"}});
    return true;
  }();
  (void)done;
}
}  // namespace

CSelectiveDisplayFamily::CSelectiveDisplayFamily() : m_slot(takeSlot()) {}
CSelectiveDisplayFamily::CSelectiveDisplayFamily(const std::string& name, const std::string& comments)
    : m_name(name), m_comments(comments), m_slot(takeSlot()) {}

CSelectiveDisplayFamily::~CSelectiveDisplayFamily() {
  if (m_slot >= 0) g_slots[m_slot] = 0;
  if (g_current == this) g_current = nullptr;
}

// The slot is not archived: a loaded family keeps the one its constructor took.
void CSelectiveDisplayFamily::Serialize(nbx::archive::Archive& ar) {
  ar.SerializeText(m_name);
  ar.SerializeText(m_comments);
  if (ar.IsStoring())
    nbx::archive::WriteObjectList<CZephDevice>(ar, m_members);
  else
    nbx::archive::ReadObjectList<CZephDevice>(ar, m_members);
}

void CSelectiveDisplayFamily::MarkCurrent() {
  m_activated = 1;
  g_current = this;
}

CSelectiveDisplayFamilyList& GetSelectiveDisplayFamilies() {
  static auto* list = new CSelectiveDisplayFamilyList;
  return *list;
}

CSelectiveDisplayFamily* GetCurrentSelectiveDisplayFamily() { return g_current; }

void ClearSelectiveDisplayFamilies() {
  CSelectiveDisplayFamilyList list;
  // Swapped out first, so the global list is already empty while the destructors run.
  list.swap(GetSelectiveDisplayFamilies());
  for (CSelectiveDisplayFamily* f : list) delete f;
  g_current = nullptr;
}

void ResetSelectiveDisplayFamilies() {
  ClearSelectiveDisplayFamilies();
  // Also frees slots held by families outside the list, so "All" gets slot 0.
  std::fill(std::begin(g_slots), std::end(g_slots), 0);
  registerViewStrings();
  GetSelectiveDisplayFamilies().push_back(new CSelectiveDisplayFamily(nbx::ui::loadString("nbx_views", IDS_FAMILY_ALL), ""));
}

void RemoveDeviceFromSelectiveDisplayFamilies(CZephDevice* device) {
  auto& list = GetSelectiveDisplayFamilies();
  for (std::size_t i = 0; i < list.size();) {
    auto& m = list[i]->GetMembers();
    const bool had = std::find(m.begin(), m.end(), device) != m.end();
    std::erase(m, device);
    if (had && m.empty() && !list[i]->IsDefault()) {
      CSelectiveDisplayFamily* f = list[i];
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      const bool wasActivated = f->IsActivated();
      delete f;
      if (wasActivated && !list.empty()) list.front()->MarkCurrent();
      // The next family has moved into index i, so i must not advance.
      continue;
    }
    ++i;
  }
}
