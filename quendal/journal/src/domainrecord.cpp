// The domain's modification record and the values it compares.
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/classlist.h"
#include "model/domain.h"
#include "model/system.h"
#include "qjournal/writers.h"

namespace {

enum : unsigned { IDS_JOURNAL_DOMAIN_YES = 62525, IDS_JOURNAL_DOMAIN_NO = 62526 };

// The record is built on the first call and kept until the program ends, so the returned reference
// stays valid. The long format has a title and seven labels: the identity list supplies the domain
// name and GetDomainJournalParams the other six. Adding a property means changing both the format
// and that list.
CRecordInfo& SetDomainRecord() {
  static const char* kFormat =
      "Set Domain Properties#Domain Name#Domain Security Policy#Root Device(s)#Systems Data Keys Combination#All IP "
      "Protocols Securization#SAs generation by IKE#Selected Server Name#";
  static CRecordInfo record(100, "Set Domain Properties#Domain Name#", kFormat, kFormat, "DOMAINMANAGE", "Level_II",
                            nullptr);
  return record;
}

std::string domainObjectName(const CXelObject* o) { return o && o->GetName() ? o->GetName() : ""; }
// A non-zero flag counts as yes, not just 1.
std::string domainYesNo(int flag) { return LoadAppString(flag ? IDS_JOURNAL_DOMAIN_YES : IDS_JOURNAL_DOMAIN_NO); }

}  // namespace

// The values follow the label order of the record's format, starting at the security policy. The
// temporary strings live until the end of the full statement, so their character pointers are
// valid while Copy runs.
void GetDomainJournalParams(CVpnDomain* domain, CParamsList* list) {
  if (!domain || !list) return;
  CStringArray roots;
  for (CVpnObject* d : domain->GetRootDevices()) roots.push_back(domainObjectName(d));
  list->Copy("%s%a%s%s%s%s", GetDomainSecurityTypeName(domain->GetSecurityLevel()).c_str(), &roots,
             domainYesNo(domain->IsSystemsKeysCombination()).c_str(), domainYesNo(domain->IsAllIpSecurization()).c_str(),
             domainYesNo(domain->IsIkeSaGeneration()).c_str(), domainObjectName(domain->GetSelectedServer()).c_str());
}

// The identity holds the domain name alone, matching the single label of the record's short
// format. The before and after lists are passed on without a null test here.
int JournalModifyDomain(CVpnDomain* domain, CParamsList* before, CParamsList* after) {
  if (!domain) return 0;
  const std::string name = domainObjectName(domain);
  TraceJournal("Journal Modify Domain " + name);
  CParamsList identity;
  identity.Copy("%s", name.c_str());
  return SetDomainRecord().WriteModifiedVQRecord(&identity, before, after);
}
