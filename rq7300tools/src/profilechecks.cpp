// The consistency warnings of a profile's rights, looked for in a fixed order.
#include "rq7300tools/rq7300tools.h"
#include "rq_internal.h"

namespace {

using Rights = std::vector<std::int32_t>;

bool On(const Rights& r, int slot) { return slot < static_cast<int>(r.size()) && r[slot] != 0; }

bool AnyOn(const Rights& r, std::initializer_list<int> ids) {
  for (int s : ids)
    if (On(r, s)) return true;
  return false;
}

struct Rule {
  unsigned stringId;
  int allowed;
  int notAllowed;
};

}  // namespace

unsigned CheckRightsNbx(const std::vector<std::int32_t>& r) {
  if (!On(r, 37) &&
      AnyOn(r, {0,   1,   62,  63,  76,  77,  78,  79,  81,  82,  83,  84,  85,  87,  88,  89,  91,  92,  93,
                94,  96,  97,  98,  99,  100, 102, 103, 104, 106, 107, 39,  108, 109, 111, 113, 114, 116, 120,
                121, 122, 127, 128, 35,  36,  129, 40,  41,  42,  43,  44,  56,  57,  58,  59,  60}))
    return 157;
  if (AnyOn(r, {22, 23})) return 158;
  static const Rule rules[] = {{159, 88, 54},   {196, 129, 55}, {296, 41, 60},  {166, 89, 54},  {167, 91, 54},
                               {169, 92, 54},   {170, 93, 54},  {224, 94, 54},  {171, 39, 54},  {172, 120, 54},
                               {173, 128, 54},  {160, 96, 89},  {161, 97, 91},  {163, 98, 92},  {163, 99, 93},
                               {225, 100, 94},  {164, 127, 128}};
  for (const Rule& rule : rules)
    if (On(r, rule.allowed) && !On(r, rule.notAllowed)) return rule.stringId;
  if (On(r, 153) && (!On(r, 52) || !On(r, 53))) return 165;
  static const Rule tail[] = {{174, 63, 81}, {175, 102, 103}, {176, 122, 114}};
  for (const Rule& rule : tail)
    if (On(r, rule.allowed) && !On(r, rule.notAllowed)) return rule.stringId;
  return 0;
}

unsigned CheckRightsYrt(const std::vector<std::int32_t>& r) {
  if (!On(r, 37) && AnyOn(r, {0, 1, 35, 36, 40, 41, 42, 43, 44, 56, 57, 58, 59, 60})) return 157;
  if (AnyOn(r, {22, 23})) return 158;
  return 0;
}

unsigned CheckRightsZrt(const std::vector<std::int32_t>& r) { return AnyOn(r, {1, 2}) && !On(r, 4) ? 158 : 0; }
unsigned CheckRightsZod(const std::vector<std::int32_t>& r) { return AnyOn(r, {1, 2}) && !On(r, 4) ? 158 : 0; }

unsigned CheckProfileRights(int domain, const std::vector<std::int32_t>& rights) {
  switch (domain) {
    case RightsNbx: return CheckRightsNbx(rights);
    case RightsYrt: return CheckRightsYrt(rights);
    case RightsZrt: return CheckRightsZrt(rights);
    case RightsZod: return CheckRightsZod(rights);
    default: return 0;
  }
}

bool ConfirmProfileRights(int domain, const std::vector<std::int32_t>& rights) {
  unsigned warning = CheckProfileRights(domain, rights);
  if (!warning) return true;
  return rq::Message(156, nbx::ui::kMbYesNo | nbx::ui::kMbIconWarning, {rq::Text(warning)}) == nbx::ui::kIdYes;
}
