#pragma once
// VRRP groups built from the devices' own settings, and the working set of the groups management
// window: its rows (the map's keys 0 .. rows - 1), the devices whose settings its next apply
// rewrites, and the apply itself. Free of Qt.
#include <unordered_set>
#include <vector>

#include "model/vrrpgroup.h"

class CZephDevice;

// The groups of the devices, one record per group in the input order of the device it is built
// from. 0 when some device could not be analysed (its message shown); the others are still built.
int BuildVrrpGroups(const std::vector<CZephDevice*>& devices, CGroupsList& groups);
// The device's own settings agree with the record (interfaces, ports, master role).
bool VrrpGroupMatchesDevice(CZephDevice* device, const VrrpGroupStruct& record);
// Appends the record of the device's group, built from the device; 0 on failure.
int AddVrrpGroupOfDevice(CZephDevice* device, CGroupsList& groups);
// The record's interfaces, port Ids and IPsec pair from the device's settings.
void FillVrrpGroupInterfaces(VrrpGroupStruct& record, CZephDevice* device);

// Whether a group's new record differs from its old one (members, interfaces, ports, VLANs, IPsec
// pair, master); a change of members also sets the new record's needs-edit flag.
bool VrrpGroupChanged(const VrrpGroupStruct& old, VrrpGroupStruct& neu);

class CVrrpWorkingSet {
 public:
  CGroupsMap map;
  CGroupsList before;
  CGroupsList after;
  std::vector<CZephDevice*> pending;
  std::vector<CZephDevice*> journalDevices;

  // Rebuilds the rows from the devices of the open document; unapplied changes are lost.
  void Build();
  int RowCount() const { return map.GetCount(); }
  const VrrpGroupStruct* Row(int row) const { return map.Find(row); }

  // A new row for the record (-1 when it has no first member); its devices leave other groups.
  int AddRow(const VrrpGroupStruct& record);
  // Removes the row; the later rows move up one key.
  bool RemoveRow(int row);
  void AddPending(const VrrpGroupStruct& record);
  // Takes the dialog's record for the row. Returns the row of the new record's first member
  // afterwards (-1 when the row went away, or when nothing changed and the row stays: `changed`).
  int ApplyGroupChange(int row, const VrrpGroupStruct& old, VrrpGroupStruct neu, bool* changed = nullptr);
  // Takes the record's devices out of every other row; a row left empty goes away.
  void RemoveFromOtherGroups(const VrrpGroupStruct& record, int excludedRow);
  // The first row, in map order, holding the device; -1 when none.
  int RowOfDevice(const CZephDevice* device) const;
  // The first row, in map order, whose needs-edit flag is set; -1 when none.
  int RowNeedingEdit() const;
  // Writes the rows into the pending devices, marks them and the document, journals the change.
  // False when the operator declined to drop VLANs past the 16th of a member (nothing written).
  bool Apply();

 private:
  std::unordered_set<const CZephDevice*> m_pendingIndex;  // the pending devices, for look-ups
};
