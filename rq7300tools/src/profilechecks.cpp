// The consistency warnings of a profile's rights, looked for in a fixed order.
#include "rq7300tools/rq7300tools.h"
#include "rq_internal.h"

namespace {

using Rights = std::vector<std::int32_t>;

// A slot beyond the end of the vector counts as off, so the checks accept a short or empty vector.
// The slot itself must not be negative.
bool On(const Rights& r, int slot) { return slot < static_cast<int>(r.size()) && r[slot] != 0; }

bool AnyOn(const Rights& r, std::initializer_list<int> ids) {
  for (int s : ids)
    if (On(r, s)) return true;
  return false;
}

// A rule is broken when slot `allowed` is on while slot `notAllowed` is off; in other words the
// first right needs the second. The string is the warning to show.
struct Rule {
  unsigned stringId;
  int allowed;
  int notAllowed;
};

}  // namespace

// Returns the first warning found, or 0 when there is none, so the order of the tests decides
// which of several problems is reported.
unsigned CheckRightsNbx(const std::vector<std::int32_t>& r) {
  if (!On(r, 37) &&
      AnyOn(r, {0,   1,   62,  63,  76,  77,  78,  79,  81,  82,  83,  84,  85,  87,  88,  89,  91,  92,  93,
                94,  96,  97,  98,  99,  100, 102, 103, 104, 106, 107, 39,  108, 109, 111, 113, 114, 116, 120,
                121, 122, 127, 128, 35,  36,  129, 40,  41,  42,  43,  44,  56,  57,  58,  59,  60}))
    return IDS_WARN_SAVE_CONFIGURATION;
  if (AnyOn(r, {22, 23})) return IDS_WARN_SAVE_USERS;
  // Row order matters where rules chain. With 96 and 89 on and 54 off, the row for 89 gives the
  // system warning; with 96 on and 89 off, the address row does.
  static const Rule rules[] = {
    {IDS_WARN_DISPLAY_DEVICE, 88, 54},
    {IDS_WARN_DISPLAY_FILTERS, 129, 55},
    {IDS_WARN_DISPLAY_VRRP, 41, 60},
    {IDS_WARN_DISPLAY_SYSTEM, 89, 54},
    {IDS_WARN_DISPLAY_SUBNET, 91, 54},
    {IDS_WARN_DISPLAY_MANAGER, 92, 54},
    {IDS_WARN_DISPLAY_SUB_MANAGER, 93, 54},
    {IDS_WARN_DISPLAY_YRT, 94, 54},
    {IDS_WARN_DISPLAY_DOMAIN, 39, 54},
    {IDS_WARN_DISPLAY_CLIENT, 120, 54},
    {IDS_WARN_DISPLAY_CLIENT_GROUP, 128, 54},
    {IDS_WARN_SYSTEM_ADDRESS, 96, 89},
    {IDS_WARN_SUBNET_ADDRESS, 97, 91},
    {IDS_WARN_MANAGER_ADDRESS, 98, 92},
    {IDS_WARN_MANAGER_ADDRESS, 99, 93},
    {IDS_WARN_YRT_ADDRESS, 100, 94},
    {IDS_WARN_BLACK_LIST, 127, 128},
  };
  for (const Rule& rule : rules)
    if (On(r, rule.allowed) && !On(r, rule.notAllowed)) return rule.stringId;
  // This right needs two others at once, which a Rule cannot express. It stands between the two
  // tables to keep its place in the order.
  if (On(r, 153) && (!On(r, 52) || !On(r, 53))) return IDS_WARN_DISPLAY_ROUTING;
  static const Rule tail[] = {
    {IDS_WARN_DELETE_DEVICE, 63, 81},
    {IDS_WARN_SORT_ITEMS, 102, 103},
    {IDS_WARN_DELETE_CLIENT, 122, 114},
  };
  for (const Rule& rule : tail)
    if (On(r, rule.allowed) && !On(r, rule.notAllowed)) return rule.stringId;
  return 0;
}

unsigned CheckRightsYrt(const std::vector<std::int32_t>& r) {
  if (!On(r, 37) && AnyOn(r, {0, 1, 35, 36, 40, 41, 42, 43, 44, 56, 57, 58, 59, 60})) return IDS_WARN_SAVE_CONFIGURATION;
  if (AnyOn(r, {22, 23})) return IDS_WARN_SAVE_USERS;
  return 0;
}

// Slots 1 and 2 need slot 4: the rights {0, 1} give the warning, because the missing slot 4 counts
// as off.
unsigned CheckRightsZrt(const std::vector<std::int32_t>& r) { return AnyOn(r, {1, 2}) && !On(r, 4) ? unsigned{IDS_WARN_SAVE_USERS} : 0u; }
unsigned CheckRightsZod(const std::vector<std::int32_t>& r) { return AnyOn(r, {1, 2}) && !On(r, 4) ? unsigned{IDS_WARN_SAVE_USERS} : 0u; }

// A domain without a check gives 0, which ConfirmProfileRights takes as nothing to ask about.
unsigned CheckProfileRights(int domain, const std::vector<std::int32_t>& rights) {
  switch (domain) {
    case RightsNbx: return CheckRightsNbx(rights);
    case RightsYrt: return CheckRightsYrt(rights);
    case RightsZrt: return CheckRightsZrt(rights);
    case RightsZod: return CheckRightsZod(rights);
    default: return 0;
  }
}

// Without a warning it returns true and shows no dialog. Otherwise the user sees one warning, even
// if several rules are broken, and an answer other than Yes gives false.
bool ConfirmProfileRights(int domain, const std::vector<std::int32_t>& rights) {
  unsigned warning = CheckProfileRights(domain, rights);
  if (!warning) return true;
  return rq::RqText::message(IDS_SAVE_PROFILE_ANYWAY, nbx::ui::kMbYesNo | nbx::ui::kMbIconWarning, {rq::RqText::text(warning)}) == nbx::ui::kIdYes;
}
