// The writers of the client media commands: configuration file, smart card and WDX token, the server
// list and address files, and the password retrievals.
#include <arpa/inet.h>

#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "kelvet/buffer.h"
#include "model/clients.h"
#include "qjournal/writers.h"

namespace {

#define NBX_CLIENT_MEDIA_RECORD(fn, id, format, level)                                  \
  CRecordInfo& fn() {                                                                   \
    static CRecordInfo record(id, format, format, format, "CLIENTMANAGE", level, nullptr); \
    return record;                                                                      \
  }
NBX_CLIENT_MEDIA_RECORD(GenerateClientSmartCardRecord, 85,
                        "Generate Client Smart Card#Client Name#Client Identity#Client Group Name#Client Group Identity#",
                        "Level_I")
NBX_CLIENT_MEDIA_RECORD(GenerateClientConfigurationFileRecord, 86,
                        "Generate Client Configuration File#Client Name#Client Identity#Client Group Name#"
                        "Client Group Identity#Configuration File Name#",
                        "Level_I")
NBX_CLIENT_MEDIA_RECORD(DeleteClientGroupRecord, 88, "Delete Client Group#Client Group Name#Client Group Identity#Clients#",
                        "Level_I")
NBX_CLIENT_MEDIA_RECORD(RetrieveClientPasswordsRecord, 89,
                        "Retrieve Client Passwords#Client Group Name#Client Group Identity#Clients#", "Level_I")
NBX_CLIENT_MEDIA_RECORD(GenerateClientServerListFileRecord, 136,
                        "Generate Client Server List File#Client Name#Client Identity#Client Group Name#"
                        "Client Group Identity#File Name#Servers#",
                        "Level_II")
NBX_CLIENT_MEDIA_RECORD(RetrieveClientPasswordRecord, 137,
                        "Retrieve Client Password#Client Name#Client Identity#Client Group Name#Client Group Identity#",
                        "Level_I")
NBX_CLIENT_MEDIA_RECORD(GenerateClientWdxRecord, 191,
                        "Generate Client WDX#Client Name#Client Identity#Client Group Name#Client Group Identity#",
                        "Level_I")
NBX_CLIENT_MEDIA_RECORD(GenerateClientAddressFileRecord, 196,
                        "Generate Client Address File#Client Name#Client Identity#Client Group Name#"
                        "Client Group Identity#File Name#Client IP@#",
                        "Level_II")
#undef NBX_CLIENT_MEDIA_RECORD

// The client's four identification values: name, identity, group name, group number ("%i").
struct ClientValues {
  std::string name, identity, groupName, groupNumber;
  explicit ClientValues(const CVpnClient& c) : name(c.GetName()), identity(std::to_string(c.GetIdentity())) {
    groupName = c.GetGroupName();
    if (CVpnClientGroup* g = CVpnClientGroup::FindByName(c.GetGroupName()))
      groupNumber = std::to_string(static_cast<std::int32_t>(g->GetNumber()));
  }
};

std::string Dotted(std::uint32_t hostOrder) {
  in_addr a{htonl(hostOrder)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Whether the client's password deciphers (into a buffer wiped at once).
bool PasswordReadable(const CVpnClient& c) {
  CBuffer password;
  const bool ok = c.GetDecryptedPassword(password);
  password.Wipe();
  return ok;
}

}  // namespace

void JournalCreateClientMedia(CVpnClient* client, int entry, const std::string& text) {
  if (!client) return;
  TraceJournal(std::string("Journal Create Client Media ") + client->GetName());
  const ClientValues v(*client);
  switch (entry) {
    case kJournalEntryClientSmartCard:
      GenerateClientSmartCardRecord().WriteVQRecord("%s%s%s%s", v.name.c_str(), v.identity.c_str(),
                                                    v.groupName.c_str(), v.groupNumber.c_str());
      break;
    case kJournalEntryClientConfigurationFile:
      GenerateClientConfigurationFileRecord().WriteVQRecord("%s%s%s%s%s", v.name.c_str(), v.identity.c_str(),
                                                            v.groupName.c_str(), v.groupNumber.c_str(), text.c_str());
      break;
    case kJournalEntryClientWdx:
      GenerateClientWdxRecord().WriteVQRecord("%s%s%s%s", v.name.c_str(), v.identity.c_str(), v.groupName.c_str(),
                                              v.groupNumber.c_str());
      break;
    default:
      break;
  }
}

void JournalGenerateClientServerListFile(CVpnClient* client, const std::string& fileName) {
  if (!client) return;
  TraceJournal(std::string("Journal Generate Client Server List File ") + client->GetName());
  const ClientValues v(*client);
  CMultiRowsParam rows;
  for (const auto& [address, entry] : client->GetServerTable()) {
    const std::string a = Dotted(address), m = Dotted(entry.mask), ipsec = Dotted(entry.ipsecAddress);
    COneRowParam row = entry.ipsecAddress ? COneRowParam("%s%s%s", a.c_str(), m.c_str(), ipsec.c_str())
                                          : COneRowParam("%s%s", a.c_str(), m.c_str());
    rows.CopyOneRowParam(&row);
  }
  GenerateClientServerListFileRecord().WriteVQRecord("%s%s%s%s%s%m", v.name.c_str(), v.identity.c_str(),
                                                     v.groupName.c_str(), v.groupNumber.c_str(), fileName.c_str(),
                                                     &rows);
}

void JournalGenerateClientAddressFile(CVpnClient* client, const std::string& fileName) {
  if (!client) return;
  TraceJournal(std::string("Generate Client Address File ") + client->GetName());
  const ClientValues v(*client);
  const std::string ip = FormatIpAddress(client->GetIpAddress());
  GenerateClientAddressFileRecord().WriteVQRecord("%s%s%s%s%s%s", v.name.c_str(), v.identity.c_str(),
                                                  v.groupName.c_str(), v.groupNumber.c_str(), fileName.c_str(),
                                                  ip.c_str());
}

void JournalRetrieveClientPassword(CVpnClient* client) {
  if (!client) return;
  TraceJournal(std::string("Retrieve Client Password ") + client->GetName());
  if (!PasswordReadable(*client)) return;
  const ClientValues v(*client);
  RetrieveClientPasswordRecord().WriteVQRecord("%s%s%s%s", v.name.c_str(), v.identity.c_str(), v.groupName.c_str(),
                                               v.groupNumber.c_str());
}

void JournalRetrieveClientPasswords(CVpnClientGroup* group) {
  if (!group) return;
  TraceJournal(std::string("Retrieve Client Passwords ") + group->GetName());
  CVpnClientGroup::ClientMap clients;
  group->GetClients(clients);
  CMultiRowsParam rows;
  for (const auto& entry : clients) {
    CVpnClient* c = entry.first;
    if (!PasswordReadable(*c) || !c->IsFileConfigurationGenerated() || !c->GetCertificateData1().empty() ||
        !c->GetCertificateData2().empty())
      continue;
    const std::string identity = std::to_string(c->GetIdentity());
    COneRowParam row("%s%s", c->GetName(), identity.c_str());
    rows.CopyOneRowParam(&row);
  }
  const std::string number = std::to_string(static_cast<std::int32_t>(group->GetNumber()));
  RetrieveClientPasswordsRecord().WriteVQRecord("%s%s%m", group->GetName(), number.c_str(), &rows);
}

void GetClientGroupDeletionJournalParams(CVpnClientGroup* group, CParamsList* list) {
  if (!group || !list) return;
  CVpnClientGroup::ClientMap clients;
  group->GetClients(clients);
  CMultiRowsParam rows;
  for (const auto& entry : clients) {
    const std::string identity = std::to_string(entry.first->GetIdentity());
    COneRowParam row("%s%s", entry.first->GetName(), identity.c_str());
    rows.CopyOneRowParam(&row);
  }
  const std::string identity = std::to_string(group->GetIdentity());
  list->Copy("%s%s%m", group->GetName(), identity.c_str(), &rows);
}

int JournalDeleteClientGroupAndKey(CParamsList* list) {
  const char* name = list ? list->GetTextAt(0) : nullptr;
  const char* identity = list ? list->GetTextAt(1) : nullptr;
  const CMultiRowsParam* rows = list ? list->GetRowsAt(2) : nullptr;
  TraceJournal(std::string("Journal Delete Client Group And Key ") + (name ? name : ""));
  if (!name || !identity || !rows) return 0;
  return DeleteClientGroupRecord().WriteVQRecord("%s%s%m", name, identity, const_cast<CMultiRowsParam*>(rows));
}
