#pragma once
// Selective-display families: named sets of devices, one of which is shown at a time. The default
// family "All" heads the program-wide list and holds slot 0 of the selection table.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/archive/archive.h"

class CZephDevice;

class CSelectiveDisplayFamily : public nbx::archive::Object {
  NBX_DECLARE_CLASS(CSelectiveDisplayFamily)
 public:
  static constexpr int kSlots = 100;
  // Takes the lowest free slot of the selection table (-1 when all are taken).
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
  int IsActivated() const { return m_activated; }
  // Sets the activation mark and makes the family current.
  void MarkCurrent();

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
// Takes the device out of every family; a family left without members is deleted.
void RemoveDeviceFromSelectiveDisplayFamilies(CZephDevice* device);
