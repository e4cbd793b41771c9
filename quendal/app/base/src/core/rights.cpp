// The command rights table and the two questions asked through it.
#include "app/rights.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <utility>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "dravit/dravit.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/rq7300tools.h"

namespace {

enum : unsigned { IDS_NO_RIGHTS_FOR_COMMAND = 607 };

constexpr std::array<unsigned, 11> kAllowedForAll = {32834, 32836, 32840, 32842, 32843, 32854,
                                                     32967, 32968, 32970, 32972, 57664};

// Command id, right number; sorted by command id.
constexpr std::pair<unsigned, int> kCommandRights[] = {
    {32784, 145}, {32788, 55},  {32794, 48},  {32796, 46},  {32797, 93},  {32798, 90},  {32799, 102},
    {32828, 101}, {32862, 104}, {32863, 85},  {32874, 69},  {32883, 25},  {32884, 25},  {32890, 71},  {32895, 27},
    {32897, 143}, {32929, 103}, {32930, 119}, {32931, 120}, {32936, 73},  {32938, 47},  {32939, 50},  {32941, 26},
    {32942, 26},  {32944, 140}, {32945, 142}, {32947, 78},  {32952, 80},  {32953, 83},  {32954, 80},  {32957, 86},  {32959, 121}, {32960, 86},
    {32962, 87},  {32963, 81},  {32964, 121}, {32975, 25},  {32978, 1},   {32979, 0},   {32982, 8},   {32983, 9},
    {33005, 112}, {33006, 114}, {33007, 113}, {33008, 115}, {33009, 105}, {33010, 141}, {33014, 122}, {33015, 125},
    {33016, 126}, {33017, 123}, {33018, 127}, {33019, 124}, {33021, 94},  {33023, 75},  {33024, 75},  {33025, 75},
    {33026, 75},  {33027, 75},  {33028, 75},  {33029, 75},  {33030, 57},  {33031, 57},  {33032, 57},  {33033, 57},
    {33034, 57},  {33035, 57},  {33036, 57},  {33040, 4},   {33041, 5},   {33061, 22},  {33062, 23},  {33073, 24},
    {33078, 49},  {33083, 146}, {33084, 148}, {33085, 149}, {33086, 150}, {33087, 116}, {33088, 117}, {33089, 118},
    {33090, 116}, {33091, 96},  {33093, 29},  {33094, 25},  {33095, 25},  {33106, 28},  {33113, 121}, {33114, 128},
    {33115, 129}, {33116, 130}, {33118, 37},  {33119, 31},  {33120, 32},  {33121, 33},  {33122, 38},  {33123, 39},
    {33124, 80},  {33125, 30},  {33133, 155}, {33134, 156}, {33136, 82},  {33139, 132}, {33146, 89},  {33180, 157}, {33181, 25},
    {33182, 109}, {33183, 110}, {33184, 111}, {33193, 72},  {33206, 140}, {33208, 141}, {33219, 10},  {33220, 11},
    {33221, 6},   {33222, 7},   {33225, 12},  {33226, 13},  {33227, 25},  {33243, 147}, {33244, 151}, {33245, 152},
    {33248, 133}, {33249, 134}, {33250, 135}, {33252, 136}, {33254, 137}, {33255, 121}, {33257, 138}, {33258, 139},
    {33261, 44},  {33274, 45},  {33303, 25},  {33320, 121}, {33322, 98},  {33323, 175}, {33326, 99},  {33333, 106},
    {33334, 107}, {33335, 181}, {33337, 34},  {33338, 35},  {33339, 36},  {33344, 100}, {33345, 99},  {33346, 98},
    {33348, 180}, {33349, 100}, {33350, 180}, {33351, 108}, {33352, 100}, {33359, 178}, {33360, 179}, {33362, 178}, {57600, 91},  {57603, 92},
};

// The one diagnostic record per unknown id asked by the update handlers.
void reportUnknownOnce(unsigned command) {
  static std::mutex mu;
  static std::set<unsigned> reported;
  {
    std::lock_guard lock(mu);
    if (!reported.insert(command).second) return;
  }
  if (!g_ReportSeverity.Admits(DRAVIT_WARNING)) return;
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, g_ReportSeverity.GetName(), DRAVIT_WARNING, nullptr, "quendal", __LINE__, __TIMESTAMP__,
                      __DATE__ " " __TIME__, &streams, nullptr);
  for (std::ostream** s = streams; s && *s; ++s) **s << "no rights managed for command " << command;
  Dravit__RecordEnd(0, streams);
}

// The library's answer; only 1 allows.
int askLibrary(int right) {
  CQuendalApp* app = GetQuendalApp();
  if (!app) return 0;
  const std::string login = app->m_strLogin;
  return GetCommandUserRights(static_cast<unsigned>(right), login, RightsNbx, app->m_ProfileList, app->m_UserList) == 1
             ? 1
             : 0;
}

}  // namespace

std::optional<int> CommandRight(unsigned command) {
  if (std::find(kAllowedForAll.begin(), kAllowedForAll.end(), command) != kAllowedForAll.end()) return -1;
  auto it = std::lower_bound(std::begin(kCommandRights), std::end(kCommandRights), command,
                             [](const std::pair<unsigned, int>& e, unsigned c) { return e.first < c; });
  if (it == std::end(kCommandRights) || it->first != command) return std::nullopt;
  return it->second;
}

int CheckCommandUserRights(unsigned command) {
  std::optional<int> right = CommandRight(command);
  if (!right) {
    MessageBoxId(IDS_NO_RIGHTS_FOR_COMMAND, nbx::ui::kMbOk);
    return 0;
  }
  return *right < 0 ? 1 : askLibrary(*right);
}

int CheckCommandUIRight(unsigned command) {
  std::optional<int> right = CommandRight(command);
  if (!right) {
    reportUnknownOnce(command);
    return 0;
  }
  return *right < 0 ? 1 : askLibrary(*right);
}

int GetCurrentUserCommandRights(int right) { return askLibrary(right); }
