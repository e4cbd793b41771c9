// The writers of the client media commands: configuration file, smart card and WDX token, the server
// list and address files, and the password retrievals.
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "kelvet/buffer.h"
#include "model/clients.h"
#include "qjournal/writers.h"

namespace {

CRecordInfo& GenerateClientSmartCardRecord() { return JournalEntry(85); }
CRecordInfo& GenerateClientConfigurationFileRecord() { return JournalEntry(86); }
CRecordInfo& DeleteClientGroupRecord() { return JournalEntry(88); }
CRecordInfo& RetrieveClientPasswordsRecord() { return JournalEntry(89); }
CRecordInfo& GenerateClientServerListFileRecord() { return JournalEntry(136); }
CRecordInfo& RetrieveClientPasswordRecord() { return JournalEntry(137); }
CRecordInfo& GenerateClientWdxRecord() { return JournalEntry(191); }
CRecordInfo& GenerateClientAddressFileRecord() { return JournalEntry(196); }

// The client's four identification values: name, identity, group name, group number ("%i").
struct ClientValues {
  // The strings own their text, so the c_str() pointers the writers pass on stay valid while their
  // local ClientValues object lives, which is until the record is written.
  std::string name, identity, groupName, groupNumber;
  explicit ClientValues(const CVpnClient& c) : name(c.GetName()), identity(std::to_string(c.GetIdentity())) {
    groupName = c.GetGroupName();
    // When no group of that name is found, groupNumber stays empty rather than becoming 0, and the
    // record is still written. The cast makes the number signed, so 4294967295 would read as -1.
    if (CVpnClientGroup* g = CVpnClientGroup::FindByName(c.GetGroupName()))
      groupNumber = std::to_string(static_cast<std::int32_t>(g->GetNumber()));
  }
};

// Whether the client's password deciphers (into a buffer wiped at once).
bool PasswordReadable(const CVpnClient& c) {
  CBuffer password;
  const bool ok = c.GetDecryptedPassword(password);
  // Wiped whether or not deciphering succeeded. The verdict is saved first and is all that leaves
  // the function.
  password.Wipe();
  return ok;
}

}  // namespace

// Picks the record by entry; text is used only for the configuration file. The result of
// WriteRecord is dropped, so a refusal shows only in the error record JournalChecked leaves. An
// unknown entry is traced but writes no record.
void JournalCreateClientMedia(CVpnClient* client, int entry, const std::string& text) {
  if (!client) return;
  TraceJournal(std::string("Journal Create Client Media ") + client->GetName());
  const ClientValues v(*client);
  switch (entry) {
    case kJournalEntryClientSmartCard:
      WriteRecord(GenerateClientSmartCardRecord(), "%s%s%s%s", v.name.c_str(), v.identity.c_str(),
                                                    v.groupName.c_str(), v.groupNumber.c_str());
      break;
    case kJournalEntryClientConfigurationFile:
      WriteRecord(GenerateClientConfigurationFileRecord(), "%s%s%s%s%s", v.name.c_str(), v.identity.c_str(),
                                                            v.groupName.c_str(), v.groupNumber.c_str(), text.c_str());
      break;
    case kJournalEntryClientWdx:
      WriteRecord(GenerateClientWdxRecord(), "%s%s%s%s", v.name.c_str(), v.identity.c_str(), v.groupName.c_str(),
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
    const std::string a = FormatIpAddress(address), m = FormatIpAddress(entry.mask), ipsec = FormatIpAddress(entry.ipsecAddress);
    // With a zero ipsecAddress the row has two columns, address and mask, instead of a third one
    // holding a formatted zero; rows of both lengths can sit in one record.
    COneRowParam row = entry.ipsecAddress ? COneRowParam("%s%s%s", a.c_str(), m.c_str(), ipsec.c_str())
                                          : COneRowParam("%s%s", a.c_str(), m.c_str());
    rows.CopyOneRowParam(&row);
  }
  // %m takes a pointer to the rows, so rows must live until the call returns. An empty server
  // table still gives a record, with no rows in it.
  WriteRecord(GenerateClientServerListFileRecord(), "%s%s%s%s%s%m", v.name.c_str(), v.identity.c_str(),
                                                     v.groupName.c_str(), v.groupNumber.c_str(), fileName.c_str(),
                                                     &rows);
}

void JournalGenerateClientAddressFile(CVpnClient* client, const std::string& fileName) {
  if (!client) return;
  TraceJournal(std::string("Generate Client Address File ") + client->GetName());
  const ClientValues v(*client);
  const std::string ip = FormatIpAddress(client->GetIpAddress());
  WriteRecord(GenerateClientAddressFileRecord(), "%s%s%s%s%s%s", v.name.c_str(), v.identity.c_str(),
                                                  v.groupName.c_str(), v.groupNumber.c_str(), fileName.c_str(),
                                                  ip.c_str());
}

void JournalRetrieveClientPassword(CVpnClient* client) {
  if (!client) return;
  TraceJournal(std::string("Retrieve Client Password ") + client->GetName());
  // A password that can't be deciphered leaves the trace above but no record.
  if (!PasswordReadable(*client)) return;
  const ClientValues v(*client);
  WriteRecord(RetrieveClientPasswordRecord(), "%s%s%s%s", v.name.c_str(), v.identity.c_str(), v.groupName.c_str(),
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
    // A client is listed only if its password deciphers, its configuration file was generated and
    // both certificate data fields are empty; one with either field filled is skipped. The record
    // is written even if that leaves no rows.
    if (!PasswordReadable(*c) || !c->IsFileConfigurationGenerated() || !c->GetCertificateData1().empty() ||
        !c->GetCertificateData2().empty())
      continue;
    const std::string identity = std::to_string(c->GetIdentity());
    COneRowParam row("%s%s", c->GetName(), identity.c_str());
    rows.CopyOneRowParam(&row);
  }
  const std::string number = std::to_string(static_cast<std::int32_t>(group->GetNumber()));
  WriteRecord(RetrieveClientPasswordsRecord(), "%s%s%m", group->GetName(), number.c_str(), &rows);
}

// Fills the list in the order JournalDeleteClientGroupAndKey reads it: name at 0, identity at 1,
// client rows at 2. That writer needs only the list, so the values can be gathered while the group
// still exists. A null group or list changes nothing.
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
  // This is the group's identity, where the password record takes its number; the two come from
  // different getters and mustn't be swapped.
  const std::string identity = std::to_string(group->GetIdentity());
  list->Copy("%s%s%m", group->GetName(), identity.c_str(), &rows);
}

// Name, identity and rows must all be there; otherwise, or with a null list, it returns 0 and
// writes no record. The trace comes before that check, so such a call still shows, if need be with
// an empty name.
int JournalDeleteClientGroupAndKey(CParamsList* list) {
  const char* name = list ? list->GetTextAt(0) : nullptr;
  const char* identity = list ? list->GetTextAt(1) : nullptr;
  const CMultiRowsParam* rows = list ? list->GetRowsAt(2) : nullptr;
  TraceJournal(std::string("Journal Delete Client Group And Key ") + (name ? name : ""));
  if (!name || !identity || !rows) return 0;
  return WriteRecord(DeleteClientGroupRecord(), "%s%s%m", name, identity, const_cast<CMultiRowsParam*>(rows));
}

// The identity list is read from the client at the time of the call, so a client already renamed
// appears under its new name. A null client returns kJournalOk, which FirstRefusal passes over.
int JournalModifyClient(CVpnClient* client, CParamsList* before, CParamsList* after) {
  if (!client) return kJournalOk;
  const ClientValues v(*client);
  TraceJournal("Modify Client " + v.name);
  CParamsList identity;
  identity.Copy("%s%s%s%s", v.name.c_str(), v.identity.c_str(), v.groupName.c_str(), v.groupNumber.c_str());
  return WriteModifiedRecord(JournalEntry(197), &identity, before, after);
}

// Needs only positions 0 and 1; rows at position 2, if the list has them, aren't read.
int JournalDeleteQuilClientGroup(CParamsList* list) {
  const char* name = list ? list->GetTextAt(0) : nullptr;
  const char* identity = list ? list->GetTextAt(1) : nullptr;
  TraceJournal(std::string("Journal Quil Delete Client Group ") + (name ? name : ""));
  if (!name || !identity) return kJournalOk;
  return WriteRecord(JournalEntry(279), "%s%s", name, identity);
}
