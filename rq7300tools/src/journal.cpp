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

// Returns at once unless the severity threshold is below 1, so the trace costs little when it is
// off. Otherwise it opens a debug record, writes the text to the streams obtained and closes the
// record. The address of this function is passed as the place the record comes from.
void Trace(const std::string& text) {
  CDravitSeverity& scope = rq::Scope();
  if (scope.GetThreshold() >= 1) return;
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, scope.GetName(), DRAVIT_DEBUG, reinterpret_cast<const void*>(&Trace), "JournalTool",
                      __LINE__, __DATE__, __DATE__ " " __TIME__, &streams, nullptr);
  // The stream list ends with a null pointer, and the list itself may still be null after the
  // call. The loop tests both, so a record without streams writes nothing and still reaches its
  // end call.
  for (std::ostream** s = streams; s && *s; ++s) {
    CKOutMargin margin(*s, -1);
    **s << text;
  }
  Dravit__RecordEnd(0, streams);
}

// `result` of writing a record of `entry`, after leaving an error record naming the entry and the
// result when the journal library refused it (the values are never named).
int Checked(int entry, int result) {
  CDravitSeverity& scope = rq::Scope();
  // The result goes back unchanged on both paths, so callers can wrap a write in this function
  // without altering what they return.
  if (result == kJournalOk || !scope.Admits(DRAVIT_ERROR)) return result;
  // The title is the part of the text before the first '#'. Without a '#', find gives npos and
  // substr keeps the whole text.
  const std::string& format = rq::JournalEntry(entry).GetFormat(3);
  const std::string title = format.substr(0, format.find('#'));
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, scope.GetName(), DRAVIT_ERROR, reinterpret_cast<const void*>(&Checked), "JournalTool",
                      __LINE__, __DATE__, __DATE__ " " __TIME__, &streams, nullptr);
  for (std::ostream** s = streams; s && *s; ++s) {
    CKOutMargin margin(*s, -1);
    **s << "Journal record " << entry << " \"" << title << "\" not written: the journal library answered " << result;
  }
  Dravit__RecordEnd(0, streams);
  return result;
}

// The rights fields of a profile: for each field the names of the rights the profile grants.
std::vector<CStringArray> RightsFields(int domain, const CProfile& profile) {
  // The domain is used as an index without a check, so it has to be valid before this call. Rights
  // come out in table order, not in slot order.
  const RightsDomainTable& t = GetRightsDomainTable(domain);
  std::vector<CStringArray> fields(t.journalFieldCount);
  for (int f = 0; f < t.journalFieldCount; ++f)
    for (int i = 0; i < t.journalFields[f].count; ++i) {
      const JournalRight& r = t.journalFields[f].rights[i];
      // A profile with fewer rights than the table expects counts the missing slots as not
      // granted. A field without a granted right stays as an empty array, which keeps the later
      // fields at their positions.
      if (r.slot < static_cast<int>(profile.m_rights.size()) && profile.m_rights[r.slot] != 0)
        fields[f].push_back(rq::RqText::text(r.stringId));
    }
  return fields;
}

// Builds the format of a creation record: one string, then one array per field. Specifiers(2)
// gives "%s%a%a", and 0 gives "%s".
std::string Specifiers(int arrays) {
  std::string s = "%s";
  for (int i = 0; i < arrays; ++i) s += "%a";
  return s;
}

void BuildProfileParams(int domain, const CProfile& profile, CParamsList& list) {
  // For a domain outside this range the list is left as it was. The test relies on the four domain
  // constants being consecutive, and it also protects the unchecked table lookup in RightsFields.
  if (domain < RightsNbx || domain > RightsZod) return;
  std::vector<CStringArray> fields = RightsFields(domain, profile);
  list.Copy("%s", profile.m_name.c_str());
  // Passes the whole set of fields, including the last one of NBX and YRT that WriteCreateProfile
  // leaves out. The pointers refer to elements of the local vector, which is destroyed on return.
  for (CStringArray& f : fields) list.Copy("%a", &f);
}

// One creation record: the name and the fields but the last of NBX and YRT.
int WriteCreateProfile(int entry, int domain, const CProfile& profile) {
  std::vector<CStringArray> fields = RightsFields(domain, profile);
  // Has to be computed before the resize below, which makes the size 31 for any domain. NBX gives
  // 31 - 1 = 30 arrays and YRT 12 - 1 = 11, while ZRT and ZOD keep their 3.
  int written = static_cast<int>(fields.size()) - (domain <= RightsYrt ? 1 : 0);
  // Pads with empty arrays so that 31 valid pointers exist whatever the domain. It must come
  // before the addresses are taken, because growing the vector can move its elements. A table with
  // more than 31 fields would be cut here, and the call below would need more arguments.
  fields.resize(31);
  CStringArray* a[31];
  for (int i = 0; i < 31; ++i) a[i] = &fields[i];
  // Extra arguments beyond the specifiers are not read.
  return Checked(entry, rq::JournalEntry(entry).WriteVQRecord(
      Specifiers(written).c_str(), profile.m_name.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
      a[9], a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23], a[24],
      a[25], a[26], a[27], a[28], a[29], a[30]));
}

// Identifies the changed profile by a one-string list with its name. The before and after lists go
// to the record as the caller filled them.
int WriteModifyProfile(int entry, const CProfile& profile, CParamsList* before, CParamsList* after) {
  CParamsList id;
  id.Copy("%s", profile.m_name.c_str());
  return Checked(entry, rq::JournalEntry(entry).WriteModifiedVQRecord(&id, before, after));
}

}  // namespace

// Uses a fixed action text for callers that do not name one.
int JournalUserAuthenticationFailure(const std::string& login, unsigned long address) {
  return JournalUserAuthenticationFailure(login, "Launch Application", address);
}

int JournalUserAuthenticationFailure(const std::string& login, const std::string& action, unsigned long address) {
  Trace("Journal UserAuthenticationFailure " + login);
  std::string ip = nbx::format("%d.%d.%d.%d", static_cast<int>((address >> 24) & 0xFF),
                               static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                               static_cast<int>(address & 0xFF));
  return Checked(1, rq::JournalEntry(1).WriteVQRecord("%s%s%s", login.c_str(), action.c_str(), ip.c_str()));
}

// The values go in the order login, profile name, the same order that GetUserJournalParams uses
// for a user.
int JournalCreateUser(const std::string& login, const std::string& profile) {
  Trace("Journal CreateUser " + login);
  return Checked(6, rq::JournalEntry(6).WriteVQRecord("%s%s", login.c_str(), profile.c_str()));
}

int JournalDeleteUser(const std::string& login) {
  Trace("Journal DeleteUser " + login);
  return Checked(7, rq::JournalEntry(7).WriteVQRecord("%s", login.c_str()));
}

int JournalModifyUser(const std::string& login, CParamsList* before, CParamsList* after) {
  Trace("Journal ModifyUser " + login);
  CParamsList id;
  id.Copy("%s", login.c_str());
  return Checked(8, rq::JournalEntry(8).WriteModifiedVQRecord(&id, before, after));
}

// This record carries no values, hence the null format.
int JournalChangeAdminPassword() {
  Trace("Journal ChangeAdminPassword");
  return Checked(284, rq::JournalEntry(284).WriteVQRecord(nullptr));
}

// The trace leaves the login out; it appears in the record itself.
int JournalChangeUserPassword(const std::string& login) {
  Trace("Journal ChangeUserPassword");
  return Checked(285, rq::JournalEntry(285).WriteVQRecord("%s", login.c_str()));
}

// Supplies the two values of a user, for use as a before or after list of JournalModifyUser.
void GetUserJournalParams(const CUser& user, CParamsList& list) {
  list.Copy("%s%s", user.m_login.c_str(), user.m_profileName.c_str());
}

void GetNbxProfileJournalParams(const CProfile& p, CParamsList& l) { BuildProfileParams(RightsNbx, p, l); }
void GetYrtProfileJournalParams(const CProfile& p, CParamsList& l) { BuildProfileParams(RightsYrt, p, l); }
void GetZrtProfileJournalParams(const CProfile& p, CParamsList& l) { BuildProfileParams(RightsZrt, p, l); }
void GetZodProfileJournalParams(const CProfile& p, CParamsList& l) { BuildProfileParams(RightsZod, p, l); }
// Takes the domain at run time. One outside NBX to ZOD adds nothing to the list and reports
// nothing.
void GetProfileJournalParams(int domain, const CProfile& p, CParamsList& l) { BuildProfileParams(domain, p, l); }

// The domains have their own creation entries: 9 for NBX, 220 for YRT, 226 for ZRT and 228 for
// ZOD. The entry and the domain passed on must match, since the domain decides how many arrays the
// record gets.
int JournalCreateNbxProfile(const CProfile& p) {
  Trace("Journal CreateProfile " + p.m_name);
  return WriteCreateProfile(9, RightsNbx, p);
}
int JournalCreateYrtProfile(const CProfile& p) {
  Trace("Journal CreateProfile " + p.m_name);
  return WriteCreateProfile(220, RightsYrt, p);
}
int JournalCreateZrtProfile(const CProfile& p) {
  Trace("Journal CreateProfile " + p.m_name);
  return WriteCreateProfile(226, RightsZrt, p);
}
int JournalCreateZodProfile(const CProfile& p) { return WriteCreateProfile(228, RightsZod, p); }

// The four domains share entry 10, and the record holds just the profile name. The domain decides
// only whether a trace is written.
int JournalDeleteProfile(const CProfile& p, int domain) {
  if (domain == RightsNbx || domain == RightsYrt) Trace("Journal DeleteProfile " + p.m_name);
  return Checked(10, rq::JournalEntry(10).WriteVQRecord("%s", p.m_name.c_str()));
}

// Modification entries are also per domain: 11 for NBX, 221 for YRT, 227 for ZRT and 229 for ZOD.
int JournalModifyNbxProfile(const CProfile& p, CParamsList* b, CParamsList* a) {
  Trace("Journal ModifyProfile " + p.m_name);
  return WriteModifyProfile(11, p, b, a);
}
int JournalModifyYrtProfile(const CProfile& p, CParamsList* b, CParamsList* a) {
  Trace("Journal ModifyProfile " + p.m_name);
  return WriteModifyProfile(221, p, b, a);
}
int JournalModifyZrtProfile(const CProfile& p, CParamsList* b, CParamsList* a) { return WriteModifyProfile(227, p, b, a); }
int JournalModifyZodProfile(const CProfile& p, CParamsList* b, CParamsList* a) { return WriteModifyProfile(229, p, b, a); }

int JournalCreateProfile(int domain, const CProfile& p) {
  switch (domain) {
    case RightsNbx: return JournalCreateNbxProfile(p);
    case RightsYrt: return JournalCreateYrtProfile(p);
    case RightsZrt: return JournalCreateZrtProfile(p);
    case RightsZod: return JournalCreateZodProfile(p);
    // A domain without profile records gives the success code although nothing is written, so a
    // caller cannot tell this case from a written record.
    default: return kJournalOk;
  }
}

int JournalModifyProfile(int domain, const CProfile& p, CParamsList* b, CParamsList* a) {
  switch (domain) {
    case RightsNbx: return JournalModifyNbxProfile(p, b, a);
    case RightsYrt: return JournalModifyYrtProfile(p, b, a);
    case RightsZrt: return JournalModifyZrtProfile(p, b, a);
    case RightsZod: return JournalModifyZodProfile(p, b, a);
    default: return kJournalOk;
  }
}

int JournalExportUsersAndProfiles(const std::string& file, const CProfileList& profiles, const CUserList& users,
                                  int lkc1Format) {
  Trace("Journal ExportUsersAndProfiles " + file);
  CStringArray names, logins;
  // Entries with an empty name are skipped here, and users with an empty login below. The pointers
  // in both lists are dereferenced without a check and so must not be null.
  for (const CProfile* p : profiles)
    if (!p->m_name.empty()) names.push_back(p->m_name);
  for (const CUser* u : users)
    if (!u->m_login.empty()) logins.push_back(u->m_login);
  // The flag selects the entry, 131 when set and 13 when not. The same number goes to Checked so
  // that an error record names the entry really used.
  const int entry = lkc1Format ? 131 : 13;
  return Checked(entry, rq::JournalEntry(entry).WriteVQRecord("%s%a%a", file.c_str(), &names, &logins));
}

int JournalImportUsersAndProfiles(const std::string& file, int lkc1Format) {
  Trace("Journal ImportUsersAndProfiles " + file);
  // Import has its own pair of entries, 130 with the flag set and 12 without.
  const int entry = lkc1Format ? 130 : 12;
  return Checked(entry, rq::JournalEntry(entry).WriteVQRecord("%s", file.c_str()));
}
