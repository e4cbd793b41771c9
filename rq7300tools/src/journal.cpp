// Journal records of user and profile administration, with their debug traces.
#include <ostream>

#include "dravit/dravit.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "journal_catalogue.h"
#include "platform/base/format.h"
#include "rq7300tools/rights_tables.h"
#include "rq7300tools/rq7300tools.h"
#include "rq_internal.h"

namespace {

// The catalogue entries are built when the library is loaded.
[[maybe_unused]] const bool kCatalogueBuilt = (rq::JournalEntry(1), true);

void Trace(const std::string& text) {
  CDravitSeverity& scope = rq::Scope();
  if (scope.GetThreshold() >= 1) return;
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, scope.GetName(), DRAVIT_DEBUG, reinterpret_cast<const void*>(&Trace), "JournalTool",
                      __LINE__, __DATE__, __DATE__ " " __TIME__, &streams, nullptr);
  for (std::ostream** s = streams; s && *s; ++s) {
    CKOutMargin margin(*s, -1);
    **s << text;
  }
  Dravit__RecordEnd(0, streams);
}

// The rights fields of a profile: for each field the names of the rights the profile grants.
std::vector<CStringArray> RightsFields(int domain, const CProfile& profile) {
  const RightsDomainTable& t = GetRightsDomainTable(domain);
  std::vector<CStringArray> fields(t.journalFieldCount);
  for (int f = 0; f < t.journalFieldCount; ++f)
    for (int i = 0; i < t.journalFields[f].count; ++i) {
      const JournalRight& r = t.journalFields[f].rights[i];
      if (r.slot < static_cast<int>(profile.m_rights.size()) && profile.m_rights[r.slot] != 0)
        fields[f].push_back(rq::RqText::text(r.stringId));
    }
  return fields;
}

std::string Specifiers(int arrays) {
  std::string s = "%s";
  for (int i = 0; i < arrays; ++i) s += "%a";
  return s;
}

void BuildProfileParams(int domain, const CProfile& profile, CParamsList& list) {
  if (domain < RightsNbx || domain > RightsZod) return;
  std::vector<CStringArray> fields = RightsFields(domain, profile);
  list.Copy("%s", profile.m_name.c_str());
  for (CStringArray& f : fields) list.Copy("%a", &f);
}

// One creation record: the name and the fields but the last of NBX and YRT.
void WriteCreateProfile(int entry, int domain, const CProfile& profile) {
  std::vector<CStringArray> fields = RightsFields(domain, profile);
  int written = static_cast<int>(fields.size()) - (domain <= RightsYrt ? 1 : 0);
  fields.resize(31);
  CStringArray* a[31];
  for (int i = 0; i < 31; ++i) a[i] = &fields[i];
  // Extra arguments beyond the specifiers are not read.
  rq::JournalEntry(entry).WriteVQRecord(
      Specifiers(written).c_str(), profile.m_name.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
      a[9], a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23], a[24],
      a[25], a[26], a[27], a[28], a[29], a[30]);
}

void WriteModifyProfile(int entry, const CProfile& profile, CParamsList* before, CParamsList* after) {
  CParamsList id;
  id.Copy("%s", profile.m_name.c_str());
  rq::JournalEntry(entry).WriteModifiedVQRecord(&id, before, after);
}

}  // namespace

void JournalUserAuthenticationFailure(const std::string& login, unsigned long address) {
  JournalUserAuthenticationFailure(login, "Launch Application", address);
}

void JournalUserAuthenticationFailure(const std::string& login, const std::string& action, unsigned long address) {
  Trace("Journal UserAuthenticationFailure " + login);
  std::string ip = nbx::format("%d.%d.%d.%d", static_cast<int>((address >> 24) & 0xFF),
                               static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                               static_cast<int>(address & 0xFF));
  rq::JournalEntry(1).WriteVQRecord("%s%s%s", login.c_str(), action.c_str(), ip.c_str());
}

void JournalCreateUser(const std::string& login, const std::string& profile) {
  Trace("Journal CreateUser " + login);
  rq::JournalEntry(6).WriteVQRecord("%s%s", login.c_str(), profile.c_str());
}

void JournalDeleteUser(const std::string& login) {
  Trace("Journal DeleteUser " + login);
  rq::JournalEntry(7).WriteVQRecord("%s", login.c_str());
}

void JournalModifyUser(const std::string& login, CParamsList* before, CParamsList* after) {
  Trace("Journal ModifyUser " + login);
  CParamsList id;
  id.Copy("%s", login.c_str());
  rq::JournalEntry(8).WriteModifiedVQRecord(&id, before, after);
}

void JournalChangeAdminPassword() {
  Trace("Journal ChangeAdminPassword");
  rq::JournalEntry(284).WriteVQRecord(nullptr);
}

void JournalChangeUserPassword(const std::string& login) {
  Trace("Journal ChangeUserPassword");
  rq::JournalEntry(285).WriteVQRecord("%s", login.c_str());
}

void GetUserJournalParams(const CUser& user, CParamsList& list) {
  list.Copy("%s%s", user.m_login.c_str(), user.m_profileName.c_str());
}

void GetNbxProfileJournalParams(const CProfile& p, CParamsList& l) { BuildProfileParams(RightsNbx, p, l); }
void GetYrtProfileJournalParams(const CProfile& p, CParamsList& l) { BuildProfileParams(RightsYrt, p, l); }
void GetZrtProfileJournalParams(const CProfile& p, CParamsList& l) { BuildProfileParams(RightsZrt, p, l); }
void GetZodProfileJournalParams(const CProfile& p, CParamsList& l) { BuildProfileParams(RightsZod, p, l); }
void GetProfileJournalParams(int domain, const CProfile& p, CParamsList& l) { BuildProfileParams(domain, p, l); }

void JournalCreateNbxProfile(const CProfile& p) {
  Trace("Journal CreateProfile " + p.m_name);
  WriteCreateProfile(9, RightsNbx, p);
}
void JournalCreateYrtProfile(const CProfile& p) {
  Trace("Journal CreateProfile " + p.m_name);
  WriteCreateProfile(220, RightsYrt, p);
}
void JournalCreateZrtProfile(const CProfile& p) {
  Trace("Journal CreateProfile " + p.m_name);
  WriteCreateProfile(226, RightsZrt, p);
}
void JournalCreateZodProfile(const CProfile& p) { WriteCreateProfile(228, RightsZod, p); }

void JournalDeleteProfile(const CProfile& p, int domain) {
  if (domain == RightsNbx || domain == RightsYrt) Trace("Journal DeleteProfile " + p.m_name);
  rq::JournalEntry(10).WriteVQRecord("%s", p.m_name.c_str());
}

void JournalModifyNbxProfile(const CProfile& p, CParamsList* b, CParamsList* a) {
  Trace("Journal ModifyProfile " + p.m_name);
  WriteModifyProfile(11, p, b, a);
}
void JournalModifyYrtProfile(const CProfile& p, CParamsList* b, CParamsList* a) {
  Trace("Journal ModifyProfile " + p.m_name);
  WriteModifyProfile(221, p, b, a);
}
void JournalModifyZrtProfile(const CProfile& p, CParamsList* b, CParamsList* a) { WriteModifyProfile(227, p, b, a); }
void JournalModifyZodProfile(const CProfile& p, CParamsList* b, CParamsList* a) { WriteModifyProfile(229, p, b, a); }

void JournalCreateProfile(int domain, const CProfile& p) {
  switch (domain) {
    case RightsNbx: JournalCreateNbxProfile(p); break;
    case RightsYrt: JournalCreateYrtProfile(p); break;
    case RightsZrt: JournalCreateZrtProfile(p); break;
    case RightsZod: JournalCreateZodProfile(p); break;
    default: break;
  }
}

void JournalModifyProfile(int domain, const CProfile& p, CParamsList* b, CParamsList* a) {
  switch (domain) {
    case RightsNbx: JournalModifyNbxProfile(p, b, a); break;
    case RightsYrt: JournalModifyYrtProfile(p, b, a); break;
    case RightsZrt: JournalModifyZrtProfile(p, b, a); break;
    case RightsZod: JournalModifyZodProfile(p, b, a); break;
    default: break;
  }
}

void JournalExportUsersAndProfiles(const std::string& file, const CProfileList& profiles, const CUserList& users,
                                   int lkc1Format) {
  Trace("Journal ExportUsersAndProfiles " + file);
  CStringArray names, logins;
  for (const CProfile* p : profiles)
    if (!p->m_name.empty()) names.push_back(p->m_name);
  for (const CUser* u : users)
    if (!u->m_login.empty()) logins.push_back(u->m_login);
  rq::JournalEntry(lkc1Format ? 131 : 13).WriteVQRecord("%s%a%a", file.c_str(), &names, &logins);
}

void JournalImportUsersAndProfiles(const std::string& file, int lkc1Format) {
  Trace("Journal ImportUsersAndProfiles " + file);
  rq::JournalEntry(lkc1Format ? 130 : 12).WriteVQRecord("%s", file.c_str());
}
