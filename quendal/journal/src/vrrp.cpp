// The writer of the VRRP groups management and its row builders.
#include <string>
#include <vector>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/osmaldevice.h"
#include "model/vrrpgroup.h"
#include "model/zephdevice.h"
#include "qjournal/writers.h"

namespace {

// Records 203 to 205 of the catalogue.
CRecordInfo& vrrpRecord(int id) { return JournalEntry(id); }

// A null device and a device without a name both give an empty text, so callers may pass an unset
// master as it is.
std::string nameOf(const CZephDevice* d) { return d && d->GetName() ? d->GetName() : ""; }

void copyRow(CMultiRowsParam* rows, COneRowParam& row) { rows->CopyOneRowParam(&row); }

// Several devices of one group each bring the same group here; it is kept once, so its description
// is written once.
void appendGroup(CGroupsList& list, const VrrpGroupStruct& g) {
  if (!list.ContainsGroup(g)) list.push_back(g);
}

}  // namespace

// Adds one row per device, name and main address. A null device still gets its row, with two empty
// texts.
void AddVrrpDeviceJournalRows(const std::vector<CZephDevice*>& devices, CMultiRowsParam* rows) {
  if (!rows) return;
  for (CZephDevice* d : devices) {
    const std::string name = nameOf(d);
    const std::string address = d ? FormatIpAddress(d->GetMainAddress()) : std::string();
    COneRowParam row("%s%s", name.c_str(), address.c_str());
    copyRow(rows, row);
  }
}

// Flattens each group into rows that follow one another: a head row, then per interface its own
// row, the port rows of the Halvex members and, for an interface A, its VLAN rows. The order of
// the rows is what ties a port or a VLAN to its interface.
void AddVrrpGroupJournalRows(const CGroupsList& groups, CMultiRowsParam* rows) {
  if (!rows) return;
  for (const VrrpGroupStruct& g : groups) {
    CStringArray names;
    // Null places are skipped here, while the port loop below stops at the first null member.
    for (CZephDevice* m : g.members)
      if (m) names.push_back(nameOf(m));
    const std::string master = nameOf(g.master);
    const std::string ipsec = FormatIpAddress(g.ipsecAddress), ipsecMask = FormatIpAddress(g.ipsecMask);
    COneRowParam head("%a%s%s%s", &names, master.c_str(), ipsec.c_str(), ipsecMask.c_str());
    copyRow(rows, head);
    // Both limits are needed: interfaceCount says how many are in use, and kInterfaces caps a
    // larger count.
    for (int i = 0; i < g.interfaceCount && i < VrrpGroupStruct::kInterfaces; ++i) {
      const VrrpVirtualInterface& v = g.interfaces[static_cast<std::size_t>(i)];
      const std::string id = std::to_string(v.vrrpId);
      const std::string address = FormatIpAddress(v.address), mask = FormatIpAddress(v.mask);
      COneRowParam row("%s%s%s%s", v.typeA ? "A" : "B", id.c_str(), address.c_str(), mask.c_str());
      copyRow(rows, row);
      // ports is indexed by the member's place in the group, so k counts the members that are
      // passed over too. With members metz and gw1 and ports {0, 2, 0, 0}, gw1 takes port 2.
      for (std::size_t k = 0; k < g.members.size() && g.members[k]; ++k) {
        if (!g.members[k]->IsHalvex()) continue;
        const std::string name = nameOf(g.members[k]), port = std::to_string(v.ports[k]);
        COneRowParam portRow("%s%s", name.c_str(), port.c_str());
        copyRow(rows, portRow);
      }
      if (!v.typeA) continue;
      for (const auto& vlan : v.vlans) {
        // The first null ends the list: a VLAN stored after a gap is not written.
        if (!vlan) break;
        const std::string number = std::to_string(vlan->m_number);
        const std::string vAddress = FormatIpAddress(vlan->m_address), vMask = FormatIpAddress(vlan->m_mask);
        COneRowParam vlanRow("%s%s%s", number.c_str(), vAddress.c_str(), vMask.c_str());
        copyRow(rows, vlanRow);
      }
    }
  }
}

// Sorts the devices by whether they had a group before and have one after, then writes at most
// three records: 203 for added, 204 for modified, 205 for removed. A device found in both lists
// counts as modified without a comparison of its two groups.
int JournalVrrpManagement(const std::vector<CZephDevice*>& devices, const CGroupsList& before,
                          const CGroupsList& after) {
  TraceJournal("Journal Vrrp Management");
  std::vector<CZephDevice*> added, modified, removed;
  CGroupsList addedNew, modifiedOld, modifiedNew, removedOld;
  for (CZephDevice* d : devices) {
    // Nothing has been written at this point, so a null device, or below one without any group,
    // suppresses the records of all the others as well.
    if (!d) return kJournalOk;
    const VrrpGroupStruct* old = before.FindGroupOfDevice(d);
    const VrrpGroupStruct* neu = after.FindGroupOfDevice(d);
    if (!old && !neu) return kJournalOk;
    if (!old) {
      added.push_back(d);
      appendGroup(addedNew, *neu);
    } else if (!neu) {
      removed.push_back(d);
      appendGroup(removedOld, *old);
    } else {
      modified.push_back(d);
      appendGroup(modifiedOld, *old);
      appendGroup(modifiedNew, *neu);
    }
  }
  int result = kJournalOk;
  if (!added.empty()) {
    CMultiRowsParam deviceRows, groupRows;
    AddVrrpDeviceJournalRows(added, &deviceRows);
    AddVrrpGroupJournalRows(addedNew, &groupRows);
    // WriteRecord runs as an argument, so a later record is still tried after an earlier one was
    // refused; FirstRefusal then picks the answer to return.
    result = FirstRefusal(result, WriteRecord(vrrpRecord(203), "%m%m", &deviceRows, &groupRows));
  }
  if (!modified.empty()) {
    CMultiRowsParam deviceRows, oldRows, newRows;
    AddVrrpDeviceJournalRows(modified, &deviceRows);
    AddVrrpGroupJournalRows(modifiedOld, &oldRows);
    AddVrrpGroupJournalRows(modifiedNew, &newRows);
    // The modified record takes three sets of rows: the devices, their groups as they were, and
    // their groups as they are now.
    result = FirstRefusal(result, WriteRecord(vrrpRecord(204), "%m%m%m", &deviceRows, &oldRows, &newRows));
  }
  if (!removed.empty()) {
    CMultiRowsParam deviceRows, groupRows;
    AddVrrpDeviceJournalRows(removed, &deviceRows);
    AddVrrpGroupJournalRows(removedOld, &groupRows);
    result = FirstRefusal(result, WriteRecord(vrrpRecord(205), "%m%m", &deviceRows, &groupRows));
  }
  return result;
}
