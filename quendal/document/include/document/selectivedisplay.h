#pragma once
// Selective-display families: named sets of devices, one of which is shown at a time. The default
// family "All" heads the program-wide list and holds slot 0 of the selection table. A family's
// toolbar button carries the command ID_SELECTIVE_FAMILY_FIRST + its slot.
//
// What the views and the main frame do for the families goes through the document's host
// (CDocumentHost): the rebuild of the active pair of views on an activation, and the buttons of the
// selective-display toolbar.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/archive/archive.h"

class CZephDevice;

class CSelectiveDisplayFamily : public nbx::archive::Object {
  NBX_DECLARE_CLASS(CSelectiveDisplayFamily)
 public:
  static constexpr int kSlots = 100;
  // Takes the lowest free slot of the selection table (-1 when all are taken: see
  // HasFreeSelectiveDisplaySlot).
  CSelectiveDisplayFamily();
  CSelectiveDisplayFamily(const std::string& name, const std::string& comments);
  ~CSelectiveDisplayFamily() override;  // gives the slot back
  CSelectiveDisplayFamily(const CSelectiveDisplayFamily&) = delete;
  CSelectiveDisplayFamily& operator=(const CSelectiveDisplayFamily&) = delete;

  // Name, comments, then the members as device references; the slot and the mark are not stored.
  void Serialize(nbx::archive::Archive& ar) override;

  const std::string& GetName() const { return m_name; }
  const std::string& GetComments() const { return m_comments; }
  void SetName(const std::string& name) { m_name = name; }
  void SetComments(const std::string& text) { m_comments = text; }
  std::vector<CZephDevice*>& GetMembers() { return m_members; }
  int GetSlotIndex() const { return m_slot; }
  int IsDefault() const { return m_slot == 0; }
  // The activation mark: held by the current family alone.
  int IsActivated() const { return m_activated; }
  // Moves the activation mark to this family and makes it current.
  void MarkCurrent();
  // Shows only the members (every device for the default family): sets the devices' displayed
  // flags, rebuilds the active pair of views through the host, then marks the family current.
  // Nothing while no configuration is loaded.
  void Activate();
  // Whether the device is a member.
  bool HasMember(const CZephDevice* device) const;

 private:
  std::string m_name;
  std::string m_comments;
  std::vector<CZephDevice*> m_members;
  int m_slot = -1;
  int m_activated = 0;
};

using CSelectiveDisplayFamilyList = std::vector<CSelectiveDisplayFamily*>;
CSelectiveDisplayFamilyList& GetSelectiveDisplayFamilies();
// The family last activated, or null.
CSelectiveDisplayFamily* GetCurrentSelectiveDisplayFamily();
// Frees the selection table, deletes every family and appends a new default family "All".
void ResetSelectiveDisplayFamilies();
// Deletes every family and clears the current family.
void ClearSelectiveDisplayFamilies();
// Takes the device out of every family; a family left without members is deleted as
// DeleteSelectiveDisplayFamily does.
void RemoveDeviceFromSelectiveDisplayFamilies(CZephDevice* device);
// Takes the family out of the list and hides its button; when it was current, activates the default
// family and checks its button; deletes the family; hides the default family's button when no other
// family remains.
void DeleteSelectiveDisplayFamily(CSelectiveDisplayFamily* family);
// Whether a new family can take a slot (at most kSlots families, the default one included).
bool HasFreeSelectiveDisplaySlot();
// The family whose name is `name` (exact), other than `except`; null when none.
CSelectiveDisplayFamily* FindSelectiveDisplayFamily(const std::string& name, const CSelectiveDisplayFamily* except);
// The update commands are allowed by the selective display: no family current, or the default one.
int SelectiveDisplayAllowsUpdates();
// The handler of the family buttons' commands: activates the family whose slot is id minus
// ID_SELECTIVE_FAMILY_FIRST; false when there is none.
bool OnSelectiveDisplayFamilyCommand(unsigned id);
// The document's post-open step: a button per family when there is more than the default one (the
// default one checked); an empty list is reset to the default family.
void ShowSelectiveDisplayFamilyButtons();
