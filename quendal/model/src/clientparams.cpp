// Edit records and renames of clients, client groups and QUILC groups.
#include "model/clientparams.h"

#include <vector>

#include "model/clients.h"

// ---- Records ------------------------------------------------------------------------------------

std::uint32_t CVpnClientParams::DiffersFromObject() const {
  // A name that isn't marked as set counts as no difference, whatever the record holds.
  return IsSet(kName) && NamesDiffer(m_name, m_client->GetName()) ? 1 : 0;
}

void CVpnClientParams::ApplyToObject() {
  if (IsSet(kName)) m_client->SetName(m_name ? m_name : "");
}

CVpnObject* CVpnClientParams::GetObject() const { return m_client; }

std::uint32_t CVpnClientGroupParams::DiffersFromObject() const {
  return IsSet(kName) && NamesDiffer(m_name, m_group->GetName()) ? 1 : 0;
}

void CVpnClientGroupParams::ApplyToObject() {
  if (!IsSet(kName)) return;
  const std::string name = m_name ? m_name : "";
  m_group->SetName(name);
  // Clients refer to their group by name, so each member must take the new one or
  // GetClientGroupOfClient would no longer find the group.
  CVpnClientGroup::ClientMap clients;
  m_group->GetClients(clients);
  for (const auto& entry : clients)
    if (entry.first) entry.first->SetGroupName(name);
}

CVpnObject* CVpnClientGroupParams::GetObject() const { return m_group; }

std::uint32_t CVpnQuilGroupParams::DiffersFromObject() const {
  // Returns the field's own bit rather than 1.
  return IsSet(kQuilName) && NamesDiffer(m_name.c_str(), m_group->GetName()) ? std::uint32_t{kQuilName} : 0u;
}

void CVpnQuilGroupParams::ApplyToObject() {
  if (IsSet(kQuilName)) m_group->SetName(m_name);
}

CVpnObject* CVpnQuilGroupParams::GetObject() const { return m_group; }

// ---- Renames ------------------------------------------------------------------------------------

CVpnClientGroup* GetClientGroupOfClient(const CVpnClient* client) {
  // The search covers only the list of the current kind, so a client of the other list may get
  // null, or a group there with the same name.
  return client ? CVpnClientGroup::FindByName(client->GetGroupName()) : nullptr;
}

int RenameClientGroup(CVpnClientGroup* group, const std::string& name) {
  if (!CheckObjectName(kTypeClientGroup, group, name)) return 0;
  CVpnClientGroupParams p(group, CVpnObjectParams::kName, name.c_str());
  return ApplyObjectParams(p);
}

int RenameClient(CVpnClient* client, const std::string& name) {
  if (!CheckObjectName(kTypeClient, client, name)) return 0;
  CVpnClientParams p(client, CVpnObjectParams::kName, name.c_str());
  return ApplyObjectParams(p);
}

int RenameQuilGroup(CVpnQuilGroup* group, const std::string& name) {
  // A refused name returns 0 before any group is touched.
  if (!CheckObjectName(kTypeQuilGroup, group, name)) return 0;
  // The namesakes, taken before any of them changes; a group outside the list still takes the name.
  const std::string old = group->GetName();
  // All groups sharing the old name are renamed together. They are collected first because the
  // comparison needs their old names.
  std::vector<CVpnQuilGroup*> groups;
  bool listed = false;
  if (CVpnQuilGroup::List* list = CVpnQuilGroup::GetList())
    for (CVpnQuilGroup* g : *list)
      if (old == g->GetName()) {
        groups.push_back(g);
        listed = listed || g == group;
      }
  if (!listed) groups.push_back(group);
  int result = 1;
  for (CVpnQuilGroup* g : groups) {
    CVpnQuilGroupParams p(g, CVpnQuilGroupParams::kQuilName, name);
    // One failure makes the result 0, but the remaining groups are still renamed.
    result &= ApplyObjectParams(p);
  }
  return result;
}
