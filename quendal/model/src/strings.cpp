/*
 * Registers the English texts of the model's messages, type and role names and tool tips under
 * their ids, in the table kModelStrings. RegisterModelStrings has to run before one of these texts
 * is needed. Some texts hold places such as %1, which the code that shows them fills in by
 * position, so a text and its callers have to change together.
 */
#include <mutex>

#include "model/resource.h"
#include "model/services.h"
#include "platform/ui/strings.h"

namespace nbx::model {

// May be called from several places and threads: the first call registers the texts, and later
// ones return without doing anything.
void RegisterModelStrings() {
  static std::once_flag once;
  // Callers that arrive during the first registration wait for it to finish, so none returns to a
  // half-filled table. Should the registration throw, the flag stays unset and the next call tries
  // again.
  std::call_once(once, [] {
    // Places are numbered in the order the caller passes its values: the subnet tip takes address,
    // mask and security level. Tips ending in a colon and a space have a value appended directly,
    // so that space must stay. IDS_ANY_SYSTEM_NAME is more than display text:
    // CVpnSystem::FindByName compares names with it to choose the list to search.
    // IDS_CLASS_POLICY_NAMES packs eight names into one string, parted by line breaks; a name is
    // known just by its place, so a new one must not shift the others.
    nbx::ui::registerStrings(
        kModelStrings,
        {
            {IDS_CREATE_SYSTEM_KD_FAILED, "Cannot create system Kd key."},
            {IDS_CREATE_SYSTEM_KA_FAILED, "Cannot create system Ka key."},
            {IDS_CREATE_SYSTEM_ERROR, "An error occured while creating system.\nSystem not created."},
            {IDS_CREATE_SUPERVISOR_ERROR, "An error occured while creating supervisor.\nSupervisor not created."},
            {IDS_CREATE_SUPERVISOR_KD_FAILED, "Cannot create supervisor Kd key."},
            {IDS_CREATE_SUPERVISOR_KA_FAILED, "Cannot create supervisor Ka key."},
            {IDS_COPY_SYSTEM_ERROR, "An error occured while copying system.\nSystem not copied."},
            {IDS_MEMORY_ALLOCATION_ERROR, "memory allocation error"},
            {IDS_TIP_SECURITY, "Security: %1"},
            {IDS_TIP_ADDRESS, "Address: %1"},
            {IDS_TIP_SYSTEM_ADDRESS, "Address: %1, Minimal security: %2"},
            {IDS_TIP_SUBNET_ADDRESS, "Address: %1/%2, Minimal security: %3"},
            {IDS_ANY_SYSTEM_NAME, "Any System"},
            {IDS_INTERNET_NAME, "The Internet"},
            {IDS_TUNNEL_NAME, "Special IPSEC Forwarding"},
            {IDS_CHANNEL_A_NAME, "Channel A"},
            {IDS_CHANNEL_B_NAME, "Channel B"},
            {IDS_CANNOT_MERGE_PORT_LISTS, "Cannot merge forbidden and allowed port lists for class (%1, %2) in device \"%3\" (%4)."},
            {IDS_NO_MANAGER_FOR_WORKSTATION, "No Manager object defined in topology with '%1' workstation address ."},
            {IDS_INCONSISTENT_PORT_LISTS, "Inconsistent device \"%1\" list of ports."},
            {IDS_TOO_MANY_PORT_LISTS, "Too many ports lists for device \"%1\"."},
            {IDS_FORWARD_NAME, "Special Admin Forwarding"},
            {IDS_TIP_NO_KEYS_COMBINATION, "No systems keys combination"},
            {IDS_TIP_ALL_PROTOCOLS, "All protocols encryption"},
            {IDS_COPY_DOMAIN_ERROR, "An error occured while copying domain.\nDomain not copied."},
            {IDS_ROLE_OCSP, "OCSP"},
            {IDS_CLASS_POLICY_NAMES, "Unknown\nDrop\nForward\nTransport-DES3\nTransport-AES\nTunnel-DES3\nTunnel-AES\nIPSEC-Tunnel"},
            {IDS_NO_MORE_SPI, "No more SPI available!"},
            {IDS_TYPE_MANAGER, "Manager"},
            {IDS_TYPE_SUB_MANAGER, "Sub-manager"},
            {IDS_TYPE_YRT, "Yrt"},
            {IDS_TYPE_ANY_SYSTEM, "Any System"},
            {IDS_TYPE_SYSTEM, "System"},
            {IDS_TYPE_SUBNET, "Subnet"},
            {IDS_TYPE_DOMAIN, "Security Domain"},
            {IDS_ROLE_SYSTEM, "System"},
            {IDS_ROLE_SYSLOG, "Syslog"},
            {IDS_ROLE_DHCP, "DHCP"},
            {IDS_ROLE_SUPERVISOR, "Supervisor"},
            {IDS_ROLE_SOFTWARE_UPDATE, "Software Update"},
            {IDS_ROLE_YRT_AUDIT, "YRT Audit"},
            {IDS_TIP_OBJECT_TYPE, "Object type: "},
            {IDS_TIP_OBJECT_ROLES, "Object role(s): "},
            {IDS_TIP_DOMAIN_TYPE, "Domain type: "},
            {IDS_TIP_SECURIZED, "Securized"},
            {IDS_LOCAL_CRYPTO_ERROR, "Local cryptography error."},
            {IDS_CREATE_KBG_FAILED, "Cannot create client group Kbg key."},
            {IDS_QUILC, "QUILC"},
            {IDS_TIP_ADDRESS_RANGE, "Address: %1 - %2"},
            {IDS_TIP_IDG, "Idg: %1"},
            {IDS_TIP_IDC, "Idc: %1"},
            {IDS_CREATE_QUILC_ERROR, "An error occured while creating QUILC\nQUILC not created."},
            {IDS_KBG_NOT_FOUND, "Cannot find client group Kbg key."},
            {IDS_TIP_WITH_CERTIFICATE, "With certificate"},
            {IDS_TOO_MANY_CLIENT_GROUPS, "You cannot have more than %1 client groups."},
            {IDS_TOO_MANY_CLIENTS, "You cannot have more than %1 client per group."},
            {IDS_TIP_PROVIDER_WDX, "Crypto Service Provider: WDX"},
            {IDS_TIP_PROVIDER_SOFTWARE, "Crypto Service Provider: Software"},
            {IDS_TIP_CLIENT_ADDRESS, "Address: %1"},
            {IDS_PROVIDER_WDX, "WDX"},
            {IDS_PROVIDER_SOFTWARE, "Software"},
            {IDS_TYPE_CLIENT_GROUP, "Client group"},
            {IDS_TYPE_CLIENT, "Client"},
            {IDS_TIP_PROVIDER_FULL_AES_WDX, "Crypto Service Provider: full AES WDX"},
            {IDS_PROVIDER_FULL_AES_WDX, "Full AES WDX"},
        });
  });
}

}  // namespace nbx::model
