#include <mutex>

#include "platform/ui/strings.h"

namespace nbx::model {

void RegisterModelStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
    nbx::ui::registerStrings(
        "nbx_model",
        {
            {150, "Cannot create system Kd key."},
            {151, "Cannot create system Ka key."},
            {155, "An error occured while creating system.\nSystem not created."},
            {169, "An error occured while creating supervisor.\nSupervisor not created."},
            {170, "Cannot create supervisor Kd key."},
            {171, "Cannot create supervisor Ka key."},
            {182, "An error occured while copying system.\nSystem not copied."},
            {223, "memory allocation error"},
            {277, "Security: %1"},
            {278, "Address: %1"},
            {280, "Address: %1, Minimal security: %2"},
            {281, "Address: %1/%2, Minimal security: %3"},
            {309, "Any System"},
            {311, "The Internet"},
            {312, "Special IPSEC Forwarding"},
            {313, "Channel A"},
            {314, "Channel B"},
            {381, "Cannot merge forbidden and allowed port lists for class (%1, %2) in device \"%3\" (%4)."},
            {445, "No Manager object defined in topology with '%1' workstation address ."},
            {568, "Inconsistent device \"%1\" list of ports."},
            {569, "Too many ports lists for device \"%1\"."},
            {661, "Special Admin Forwarding"},
            {662, "No systems keys combination"},
            {663, "All protocols encryption"},
            {728, "An error occured while copying domain.\nDomain not copied."},
            {766, "OCSP"},
            {62224, "Unknown\nDrop\nForward\nTransport-DES3\nTransport-AES\nTunnel-DES3\nTunnel-AES\nIPSEC-Tunnel"},
            {62474, "No more SPI available!"},
            {62493, "Manager"},
            {62494, "Sub-manager"},
            {62495, "Yrt"},
            {62501, "Any System"},
            {62502, "System"},
            {62503, "Subnet"},
            {62507, "Security Domain"},
            {62508, "System"},
            {62509, "Syslog"},
            {62510, "DHCP"},
            {62511, "Supervisor"},
            {62512, "Software Update"},
            {62513, "YRT Audit"},
            {62514, "Object type: "},
            {62515, "Object role(s): "},
            {62516, "Domain type: "},
            {62527, "Securized"},
            {184, "Local cryptography error."},
            {235, "Cannot create client group Kbg key."},
            {249, "QUILC"},
            {289, "Address: %1 - %2"},
            {298, "Idg: %1"},
            {299, "Idc: %1"},
            {353, "An error occured while creating QUILC\nQUILC not created."},
            {365, "Cannot find client group Kbg key."},
            {674, "With certificate"},
            {705, "You cannot have more than %1 client groups."},
            {62247, "You cannot have more than %1 client per group."},
            {62288, "Crypto Service Provider: WDX"},
            {62289, "Crypto Service Provider: Software"},
            {62313, "Address: %1"},
            {62314, "WDX"},
            {62315, "Software"},
            {62505, "Client group"},
            {62506, "Client"},
            {62804, "Crypto Service Provider: full AES WDX"},
            {62806, "Full AES WDX"},
        });
  });
}

}  // namespace nbx::model
