// The command rights table and the two questions asked through it.
#include "app/rights.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <utility>

#include "app/commandids.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "dravit/dravit.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/rq7300tools.h"

namespace {

// CommandRight searches this list before the rights table. An id listed here is allowed without
// asking the library, even with no application object, and a right number given to it in the table
// below would have no effect.
constexpr std::array<unsigned, 11> kAllowedForAll = {
    ID_DROP_CANCEL, ID_VIEW_NEW_SUPERVISOR, ID_VIEW_SHOW_NEXT_MARKED, ID_VIEW_MARK_INSTANCES,
    ID_VIEW_SHOW_PREVIOUS_MARKED, ID_VIEW_HIDE_SHOW_DEVICES, ID_VIEW_CHECK_KEYS, ID_VIEW_FIND, ID_VIEW_FIND_NEXT,
    ID_VIEW_UNTITLED, ID_APP_ABOUT};

// Command id, right number; sorted by command id.
constexpr std::pair<unsigned, int> kCommandRights[] = {
    {ID_VIEW_PROPERTIES, 145}, {ID_VIEW_RENAME, 55}, {ID_VIEW_NEW_MANAGER, 48}, {ID_VIEW_NEW_SYSTEM, 46},
    {ID_FILE_SAVE_AS, 93}, {ID_FILE_OPEN, 90}, {ID_DEVICES_UPDATE_ALL, 102}, {ID_DEVICES_UPDATE, 101},
    {ID_LATEST_UPDATE_RESULTS, 104}, {ID_VIEW_NEW_CLIENT_GROUP, 85}, {ID_VIEW_SORT_TOPOLOGY, 69},
    {ID_VIEW_NEW_JXB, 25}, {ID_NEW_ZEPH, 25}, {ID_VIEW_INSTALL_DEVICE, 71}, {ID_VIEW_GENERATE_SMART_CARD, 27},
    {ID_VIEW_ROUTING_TABLE, 143}, {ID_DEVICE_UPDATE_SELECTED, 103}, {ID_VIEW_REBOOT_DEVICE, 119},
    {ID_VIEW_UNINSTALL_CARD, 120}, {ID_VIEW_REMOVE_ALL_DOMAINS, 73}, {ID_VIEW_NEW_SUBNET, 47},
    {ID_VIEW_REMOVE_ALL_DEVICES, 50}, {ID_VIEW_REMOVE_DEVICE_AND_KEY, 26}, {ID_VIEW_REMOVE_UNSUPPORTED_DEVICE, 26},
    {ID_VIEW_POLL_SELECTED, 140}, {ID_VIEW_DISPLAY_STATISTICS, 142}, {ID_VIEW_NEW_CLIENT, 78},
    {ID_VIEW_GENERATE_CONFIGURATION_FILE, 80}, {ID_VIEW_RETRIEVE_PASSWORD, 83},
    {ID_VIEW_GENERATE_CONFIGURATION_SMART_CARD, 80}, {ID_VIEW_REMOVE_CLIENT_GROUP_AND_KEY, 86},
    {ID_VIEW_UPDATE_DEVICE_SOFTWARE, 121}, {ID_VIEW_REMOVE_UNSUPPORTED_CLIENT_GROUP, 86},
    {ID_VIEW_RETRIEVE_CLIENTS_PASSWORDS, 87}, {ID_VIEW_GENERATE_SERVER_LIST_FILE, 81},
    {ID_VIEW_INSTALL_ZEPH_FILES, 121}, {ID_VIEW_NEW_ZEPH2, 25}, {ID_VIEW_PROFILES_MANAGEMENT, 1},
    {ID_VIEW_USERS_MANAGEMENT, 0}, {ID_VIEW_IMPORT_USERS, 8}, {ID_VIEW_EXPORT_USERS, 9},
    {ID_VIEW_CHANGE_KEYS_AT, 112}, {ID_VIEW_CANCEL_CHANGE_KEYS_AT, 114}, {ID_VIEW_RETRY_CHANGE_KEYS_AT, 113},
    {ID_VIEW_CHANGE_KEYS_AT_RESULTS, 115}, {ID_DEVICES_UPDATE_NEW_KEYS, 105}, {ID_VIEW_VERSION_SELECTED, 141},
    {ID_VIEW_DOWNLOAD_ZEPHS_SOFTWARE, 122}, {ID_VIEW_APPLY_ZEPHS_SOFTWARE, 125},
    {ID_VIEW_RETRY_APPLY_ZEPHS_SOFTWARE, 126}, {ID_VIEW_RETRY_DOWNLOAD_ZEPHS_SOFTWARE, 123},
    {ID_VIEW_ZEPH_APPLY_LATEST_RESULTS, 127}, {ID_VIEW_ZEPH_DOWNLOAD_LATEST_RESULTS, 124}, {ID_VIEW_EDIT_FILTERS, 94},
    {ID_VIEW_DOMAIN_SECURITY_TUNNEL_AES, 75}, {ID_VIEW_DOMAIN_SECURITY_TUNNEL_DES3, 75},
    {ID_VIEW_DOMAIN_SECURITY_TRANSPORT_AES, 75}, {ID_VIEW_DOMAIN_SECURITY_TRANSPORT_DES3, 75},
    {ID_VIEW_DOMAIN_SECURITY_CIPHER, 75}, {ID_VIEW_DOMAIN_SECURITY_AUTHENTICATE, 75},
    {ID_VIEW_DOMAIN_SECURITY_FORWARD, 75}, {ID_VIEW_SYSTEM_SECURITY_TUNNEL_AES, 57},
    {ID_VIEW_SYSTEM_SECURITY_TUNNEL_DES3, 57}, {ID_VIEW_SYSTEM_SECURITY_TRANSPORT_AES, 57},
    {ID_VIEW_SYSTEM_SECURITY_TRANSPORT_DES3, 57}, {ID_VIEW_SYSTEM_SECURITY_CIPHER, 57},
    {ID_VIEW_SYSTEM_SECURITY_AUTHENTICATE, 57}, {ID_VIEW_SYSTEM_SECURITY_FORWARD, 57}, {ID_VIEW_IMPORT_LKC1, 4},
    {ID_VIEW_EXPORT_LKC1, 5}, {ID_FILE_NEW_FROM_SCRIPT_NETWORK, 22}, {ID_FILE_NEW_FROM_SCRIPT_SECURITY, 23},
    {ID_FILE_SAVE_TO_SCRIPT, 24}, {ID_VIEW_NEW_YRT, 49}, {ID_AUDIT_COLLECT_ALL, 146}, {ID_AUDIT_COLLECT_RETRY, 148},
    {ID_AUDIT_COLLECT_RESULTS, 149}, {ID_AUDIT_ANALYZE, 150}, {ID_VIEW_CHANGE_DEVICES_BASE_KEYS, 116},
    {ID_VIEW_RETRY_DEVICES_BASE_KEYS, 117}, {ID_VIEW_DEVICES_BASE_KEYS_RESULTS, 118},
    {ID_VIEW_CHANGE_DEVICE_BASE_KEY, 116}, {ID_VIEW_QOS_MANAGEMENT, 96}, {ID_REGISTER, 29}, {ID_VIEW_NEW_ZEPH3, 25},
    {ID_VIEW_NEW_MORL, 25}, {ID_SEND_CIK, 28}, {ID_VIEW_INSTALL_MORL_FILES, 121},
    {ID_VIEW_UPDATE_DEVICES_SOFTWARE, 128}, {ID_VIEW_RETRY_DEVICES_SOFTWARE, 129},
    {ID_VIEW_DEVICES_SOFTWARE_LATEST_RESULTS, 130}, {ID_REGISTER_MORLS, 37}, {ID_REGISTER_ZEPHS, 31},
    {ID_RETRY_REGISTER_ZEPHS, 32}, {ID_REGISTER_ZEPHS_RESULTS, 33}, {ID_RETRY_REGISTER_MORLS, 38},
    {ID_REGISTER_MORLS_RESULTS, 39}, {ID_VIEW_GENERATE_CONFIGURATION_WDX, 80}, {ID_SEND_CIK_AND_REGISTER, 30},
    {ID_PENDING_TRAPS, 155}, {ID_FAILED_TRAPS, 156}, {ID_VIEW_GENERATE_CLIENT_ADDRESS_FILE, 82},
    {ID_VIEW_APPLY_ROUTES, 132}, {ID_VIEW_MIGRATE_FROM_302, 89}, {ID_VIEW_VRRP_GROUPS, 157}, {ID_VIEW_NEW_MORL2, 25},
    {ID_VIEW_UPDATE_ROUTES, 109}, {ID_VIEW_RETRY_ROUTES, 110}, {ID_VIEW_ROUTES_LATEST_RESULTS, 111},
    {ID_VIEW_NEW_DOMAIN, 72}, {ID_VIEW_POLL_ALL, 140}, {ID_VIEW_VERSION_ALL, 141}, {ID_BACKUP_IMPORT_ALL, 10},
    {ID_BACKUP_EXPORT_ALL, 11}, {ID_BACKUP_IMPORT_KEYS, 6}, {ID_BACKUP_EXPORT_KEYS, 7},
    {ID_BACKUP_IMPORT_SMART_CARD_KEYS, 12}, {ID_BACKUP_EXPORT_SMART_CARD_KEYS, 13}, {ID_VIEW_NEW_MORL3, 25},
    {ID_AUDIT_COLLECT_SELECTED, 147}, {ID_AUDIT_ANALYZE_SELECTED, 151}, {ID_AUDIT_ERASE_COLLECTED, 152},
    {ID_UPDATE_AT, 133}, {ID_UPDATE_ALL_AT, 134}, {ID_UPDATE_AT_CANCEL, 135}, {ID_UPDATE_AT_RETRY, 136},
    {ID_UPDATE_AT_LATEST_RESULTS, 137}, {ID_VIEW_INSTALL_ZEPH3_FILES, 121}, {ID_VIEW_GENERATE_UPGRADE_REQUEST, 138},
    {ID_VIEW_APPLY_UPGRADE, 139}, {ID_DISTRIBUTE_KEYS_LKC2, 44}, {ID_REMOVE_UNUSED_DEVICE_KEYS, 45},
    {ID_VIEW_NEW_HALVEX, 25}, {ID_VIEW_INSTALL_HALVEX_FILES, 121}, {ID_VIEW_DISPLAY_CA_CERTIFICATES, 98},
    {ID_VIEW_NEW_QUIL, 175}, {ID_VIEW_DISPLAY_CRLS, 99}, {ID_VIEW_UPDATE_CA_CERTIFICATES, 106},
    {ID_VIEW_UPDATE_CRL, 107}, {ID_VIEW_UPDATE_SNAT_BY_DSCP, 181}, {ID_REGISTER_HALVEXES, 34},
    {ID_RETRY_REGISTER_HALVEXES, 35}, {ID_REGISTER_HALVEXES_RESULTS, 36},
    {ID_VIEW_DELETE_EXTERNAL_CONFIGURATION, 100}, {ID_VIEW_MANAGE_CRLS, 99}, {ID_VIEW_MANAGE_CA_CERTIFICATES, 98},
    {ID_VIEW_DISPLAY_SNAT_BY_DSCP, 180}, {ID_VIEW_MANAGE_EXTERNAL_CONFIGURATIONS, 100},
    {ID_VIEW_MANAGE_SNAT_BY_DSCP, 180}, {ID_VIEW_UPDATE_EXTERNAL_CONFIGURATIONS, 108},
    {ID_VIEW_DISPLAY_EXTERNAL_CONFIGURATION, 100}, {ID_VIEW_MANAGE_OCSP_CERTIFICATES, 178},
    {ID_VIEW_UPDATE_OCSP_CERTIFICATES, 179}, {ID_VIEW_DISPLAY_OCSP_CERTIFICATES, 178}, {ID_FILE_NEW, 91},
    {ID_FILE_SAVE, 92},
};
// The binary search in CommandRight needs this order, so an entry put in the wrong place stops the
// build instead of being missed at run time. Two entries with the same id would pass this test,
// and the search would then use the first of them.
static_assert(std::is_sorted(std::begin(kCommandRights), std::end(kCommandRights),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

// The one diagnostic record per unknown id asked by the update handlers.
void reportUnknownOnce(unsigned command) {
  // Guards the set below, which lasts as long as the process and gains one entry for each unknown
  // id.
  static std::mutex mu;
  static std::set<unsigned> reported;
  {
    // The lock covers just the set. The record is written after it is released, so a slow output
    // stream does not hold up other callers.
    std::lock_guard lock(mu);
    // The insert reports whether the id was new. It comes before the severity test, so an id first
    // met while warnings are switched off counts as reported and stays silent if they are switched
    // on later.
    if (!reported.insert(command).second) return;
  }
  if (!g_ReportSeverity.Admits(DRAVIT_WARNING)) return;
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, g_ReportSeverity.GetName(), DRAVIT_WARNING, nullptr, "quendal", __LINE__, __TIMESTAMP__,
                      __DATE__ " " __TIME__, &streams, nullptr);
  // The array of streams ends with a null pointer, and it may itself still be null when the
  // library supplied none; the loop handles both.
  for (std::ostream** s = streams; s && *s; ++s) **s << "no rights managed for command " << command;
  Dravit__RecordEnd(0, streams);
}

// The library's answer; only 1 allows.
int askLibrary(int right) {
  CQuendalApp* app = GetQuendalApp();
  // Without an application there is no login to ask about, so the answer is no.
  if (!app) return 0;
  const std::string login = app->m_strLogin;
  // The login and both lists are read afresh at each call and no answer is kept, so a change of
  // user, profile or rights takes effect at the next question.
  return GetCommandUserRights(static_cast<unsigned>(right), login, RightsNbx, app->m_ProfileList, app->m_UserList) == 1
             ? 1
             : 0;
}

}  // namespace

// There are three kinds of result: -1 for a command open to everyone, a right number from 0
// upwards, or nothing for a command neither list knows. ID_APP_ABOUT gives -1 and ID_FILE_OPEN
// gives 90. ID_VIEW_USERS_MANAGEMENT gives 0, which is a real right, so callers must test for
// below zero and not for zero.
std::optional<int> CommandRight(unsigned command) {
  if (std::find(kAllowedForAll.begin(), kAllowedForAll.end(), command) != kAllowedForAll.end()) return -1;
  auto it = std::lower_bound(std::begin(kCommandRights), std::end(kCommandRights), command,
                             [](const std::pair<unsigned, int>& e, unsigned c) { return e.first < c; });
  // The search stops at the first entry whose id is not below the one asked for. That can be the
  // end of the table or the next larger id, so both are checked, the end first because it must not
  // be read.
  if (it == std::end(kCommandRights) || it->first != command) return std::nullopt;
  return it->second;
}

// Meant for the moment a command is carried out: an unknown command is refused with a message box,
// so the user learns why nothing happened.
int CheckCommandUserRights(unsigned command) {
  std::optional<int> right = CommandRight(command);
  if (!right) {
    MessageBoxId(IDS_NO_RIGHTS_FOR_COMMAND, nbx::ui::kMbOk);
    return 0;
  }
  // A command open to everyone is settled here and does not reach askLibrary, which would refuse
  // it if there were no application.
  return *right < 0 ? 1 : askLibrary(*right);
}

// Gives the same answers as CheckCommandUserRights but opens no message box. Update handlers ask
// again and again, so an unknown command goes to the diagnostic log, once per id, and is refused.
int CheckCommandUIRight(unsigned command) {
  std::optional<int> right = CommandRight(command);
  if (!right) {
    reportUnknownOnce(command);
    return 0;
  }
  return *right < 0 ? 1 : askLibrary(*right);
}

// Takes a right number, not a command id, and so passes by both tables. The value -1 has no
// special meaning here: it goes to the library as a large unsigned number.
int GetCurrentUserCommandRights(int right) { return askLibrary(right); }
