// The checks of distinguished-name fields (group IDs, IKE identities) and of QUIL groups' address
// ranges and lifetimes. The field check also rewrites a well-formed field into the normalised form
// the program compares and stores.
#include <cstdint>
#include <set>
#include <string>

#include "app/helpers.h"
#include "document/document.h"
#include "document/resource.h"
#include "model/clients.h"
#include "platform/ui/presenter.h"

namespace {

constexpr unsigned kQcStop = nbx::ui::kMbIconError;
constexpr std::uint32_t kQcNoAddress = 0xFFFFFFFFu;

std::string qcTrim(const std::string& s) {
  const char* blanks = " \t\r\n\f\v";
  const std::size_t b = s.find_first_not_of(blanks);
  // A string of blanks only must leave here: substr throws when its start is npos.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

int qcRefuse2(unsigned id, const std::string& a, const std::string& b) {
  MessageBoxId2(id, a, b, kQcStop);
  return 0;
}

// The identifiers that may each appear once; "SerialNumber" is "SN" under another spelling.
const std::set<std::string>& qcSingleIdentifiers() {
  // "CN" is missing on purpose, since the field check has its own branch for it. The comparison is
  // case-sensitive, so "ou" is refused as an invalid identifier.
  static const std::set<std::string> ids = {"C", "O", "OU", "dnQualifier", "ST", "SN", "DC",
                                            "L", "T", "S",  "G",  "I",           "pseudonym"};
  return ids;
}

}  // namespace

// Builds the normalised field in a separate string and stores it in text only once the last item
// has passed. " O = a , CN = * " becomes "O=a,CN=*" with separator "," and cnIsStar 1. After a
// refusal text may already be trimmed and cnIsStar already set, so the outputs count only when the
// result is 1.
int CQuendalDocument::CheckQuilGroupFieldSyntax(const std::string& label, std::string& text, std::string& separator,
                                                int& cnIsStar) {
  if (text.empty()) return MessageBoxId1(IDS_CHK_FIELD_EMPTY, label, kQcStop), 0;
  text = qcTrim(text);
  cnIsStar = 0;
  if (text.empty()) return MessageBoxId1(IDS_CHK_FIELD_EMPTY, label, kQcStop), 0;
  std::size_t pos = 0;
  char sep = text[0];
  if (sep == '/') {
    // The slash form needs a slash at both ends, and a lone "/" fails on its size. "//" passes
    // here but yields no item, so it is refused as empty after the loop.
    if (text.size() < 2 || text.back() != '/') return MessageBoxId1(IDS_CHK_FIELD_SLASH_MISSING, label, kQcStop), 0;
    pos = 1;
  } else if (sep == ',') {
    return MessageBoxId1(IDS_CHK_FIELD_COMMA_AT_START, label, kQcStop), 0;
  } else {
    sep = ',';
  }
  // The other separator is refused wherever it stands, even inside a value, so a value can contain
  // neither "/" nor ",".
  if (text.find(sep == '/' ? ',' : '/', pos) != std::string::npos)
    return MessageBoxId1(IDS_CHK_FIELD_BOTH_SEPARATORS, label, kQcStop), 0;

  std::set<std::string> seen;
  bool cnStarSeen = false;
  std::string result;
  while (pos < text.size()) {
    const std::size_t end = text.find(sep, pos);
    const std::string item = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (item.empty()) break;
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) return qcRefuse2(IDS_CHK_FIELD_EQUALS_MISSING, item, label);
    // "O=aOU=b" arrives as one item with two equals signs and is reported as a missing separator.
    // A value can therefore not contain "=".
    if (item.find('=', eq + 1) != std::string::npos) return qcRefuse2(IDS_CHK_FIELD_SEPARATOR_MISSING, item, label);
    const std::string id = qcTrim(item.substr(0, eq));
    const std::string value = qcTrim(item.substr(eq + 1));
    if (id == "CN") {
      // Several explicit CN items may follow one another, but none may come after "CN=*":
      // "CN=a,CN=b" passes and "CN=*,CN=a" is refused.
      if (cnStarSeen) return qcRefuse2(IDS_CHK_FIELD_DUPLICATE_IDENTIFIER, id, label);
      if (value == "*") {
        cnIsStar = 1;
        cnStarSeen = true;
      } else if (value.find('*') != std::string::npos) {
        return qcRefuse2(IDS_CHK_FIELD_INVALID_VALUE, value, label);
      }
    } else {
      // The folded key serves the lookup and the duplicate test only; the result keeps the
      // spelling that was typed. "SN=1,SerialNumber=2" is refused as a duplicate.
      const std::string key = id == "SerialNumber" ? "SN" : id;
      if (!qcSingleIdentifiers().count(key)) return qcRefuse2(IDS_CHK_FIELD_INVALID_IDENTIFIER, id, label);
      if (!seen.insert(key).second) return qcRefuse2(IDS_CHK_FIELD_DUPLICATE_IDENTIFIER, id, label);
      if (value.find('*') != std::string::npos) return qcRefuse2(IDS_CHK_FIELD_INVALID_VALUE, value, label);
    }
    // The slash form writes the separator before an item and the comma form after it. The step
    // behind the loop then adds the closing slash or takes off the last comma.
    result += sep == '/' ? "/" + id + "=" + value : id + "=" + value + ",";
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  if (sep == '/') {
    if (!result.empty()) result += '/';
  } else {
    while (!result.empty() && result.back() == ',') result.pop_back();
  }
  if (result.empty()) return MessageBoxId1(IDS_CHK_FIELD_EMPTY, label, kQcStop), 0;
  text = result;
  separator = std::string(1, sep);
  return 1;
}

int CQuendalDocument::CheckQuilGroupAddresses(CVpnQuilGroup* self, std::uint32_t first, std::uint32_t last) {
  if (first == kQcNoAddress || last == kQcNoAddress) return MessageBoxId(IDS_CHK_QUIL_ADDRESS_EMPTY, kQcStop), 0;
  // With a null self any group found on this range is a conflict. Otherwise the group is
  // recognised as the edited one by its name, not by its pointer.
  if (CVpnQuilGroup* g = CVpnQuilGroup::FindByRange(first, last))
    if (!self || std::string(g->GetName()) != self->GetName())
      return MessageBoxId1(IDS_CHK_QUIL_SAME_RANGE, g->GetName(), kQcStop), 0;
  if (last < first) return MessageBoxId(IDS_CHK_QUIL_RANGE_ORDER, kQcStop), 0;
  return 1;
}

// Both bounds are allowed values: for kind 1, 360 and 86400 pass while 359 is refused. Kinds other
// than 1 and 2 have no limits here.
int CQuendalDocument::CheckQuilGroupLifetimes(int lifetime, int kind) {
  struct Bounds {
    int low, high;
    unsigned message;
  };
  Bounds b{};
  if (kind == 1) b = {360, 86400, IDS_CHK_IKE_LIFETIME};
  else if (kind == 2) b = {240, 28800, IDS_CHK_CHILD_SA_LIFETIME};
  else return 1;
  if (lifetime >= b.low && lifetime <= b.high) return 1;
  MessageBoxIdNumberPair(b.message, b.low, b.high, kQcStop);
  return 0;
}

// "CN=*" needs a range of more than one address, and an explicit CN needs exactly one, given as
// first equal to last.
int CQuendalDocument::CheckQuilGroupIdRange(std::uint32_t first, std::uint32_t last, int cnIsStar) {
  if (cnIsStar && first == last) return MessageBoxId(IDS_CHK_QUIL_CN_STAR_RANGE, kQcStop), 0;
  if (!cnIsStar && first != last) return MessageBoxId(IDS_CHK_QUIL_EXPLICIT_CN_RANGE, kQcStop), 0;
  return 1;
}

// The syntax check must come first, because it yields cnIsStar for the range rule and the
// normalised groupId for the comparison below. groupId stays rewritten even if a later check
// refuses.
int CQuendalDocument::CheckQuilGroupFields(CVpnQuilGroup* self, const std::string& label, std::string& groupId,
                                           std::uint32_t first, std::uint32_t last) {
  std::string separator;
  int cnIsStar = 0;
  if (!CheckQuilGroupFieldSyntax(label, groupId, separator, cnIsStar)) return 0;
  if (!CheckQuilGroupIdRange(first, last, cnIsStar)) return 0;
  if (CVpnQuilGroup::List* l = CVpnQuilGroup::GetList())
    for (CVpnQuilGroup* g : *l)
      if (g != self && g->GetIdentityText() == groupId)
        return MessageBoxId1(IDS_CHK_QUIL_SAME_ID, g->GetName(), kQcStop), 0;
  return 1;
}
