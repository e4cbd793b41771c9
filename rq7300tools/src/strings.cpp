// The library's string table and its report scope, registered when the library is loaded.
#include <memory>

#include "dravit/dravit.h"
#include "platform/ui/strings.h"
#include "rq7300tools/rq7300tools.h"
#include "rq_internal.h"

namespace {

struct LibraryInit {
  LibraryInit() {
    nbx::ui::registerStrings(kRq7300Module, {
#include "rights_strings.inc"
        {2, "Cannot login to cryptographic card (error %1).\nAction cancelled."},
        {3, "rq7300 driver not installed."},
        {4, "rq7300 driver not started."},
        {5, "OpenSCManager error %1."},
        {6, "OpenService error %1."},
        {7, "QueryServiceStatus error %1."},
        {8, "Registry entry %1 not found."},
        {9, "RegOpenKeyEx error %1."},
        {10, "RegQueryValueEx error %1."},
        {13, "C_Initialize error %1."},
        {14, "Memory allocation error."},
        {15, "C_GetSlotList error %1."},
        {16, "RQ7300_GetTokenStatus error %1."},
        {17, " %1 file not found."},
        {18, " Cannot determine rq7300 card software version from %1."},
        {20, "C_FindObjectsInit error %1."},
        {21, "C_FindObjects error %1."},
        {22, "C_FindObjectsFinal error %1."},
        {24, "C_GetAttributeValue error %1."},
        {25, "User name"},
        {26, "Description"},
        {27, "Profile \"%1\""},
        {28, "Profile name"},
        {29, "Description"},
        {30, "New profile"},
        {31, "User \"%1\""},
        {32, "Please enter a name."},
        {33, "Cannot delete profile \"%1\".\nProfile used by user \"%2\"."},
        {34, "A profile with that name already exists."},
        {35, "A user with that name already exists."},
        {36, "Please select a profile from the list."},
        {37, "Please select a user from the list"},
        {38, "Administrator"},
        {40, "Cannot create user card (error %1).\nUser card not created."},
        {43, "Do you really want to delete profile \"%1\"?"},
        {44, "Do you really want to delete user \"%1\"?"},
        {45, "Current users and profiles successfully saved."},
        {51, "Please enter a password"},
        {55, "The passwords are different. Please enter the password again."},
        {56, "The password is wrong. Please try again enter the password."},
        {59, "The password for this user is undefined. Please contact administrator or users manager."},
        {142, "Function not managed."},
        {147, "pro"},
        {148, "Exported users and profiles files (*.epr)|*.epr||"},
        {149, "*.epr"},
        {151, "users.pro"},
        {152, "%1\\Backup users and profiles (%2).epr"},
        {153, "An error occured while saving profile.\nProfile not saved."},
        {154, "An error occured while saving user.\nUser not saved."},
        {155, "Current users and profiles will be lost if you import new configuration.\nDo you want to backup "
              "current users and profiles before\nimporting new configuration?"},
        {156, "%1\nDo you want to save the profile anyway?"},
        {157, "Warning! Profile gives right to modify the configuration but not to save it."},
        {158, "Warning! Profile gives right to modify users and profiles but not to save them."},
        {159, "Warning! Profile gives right to modify device properties but not to display them."},
        {160, "Warning! Profile gives right to modify system IP address but not to modify system properties."},
        {161, "Warning! Profile gives right to modify subnet IP address but not to modify subnet properties."},
        {163, "Warning! Profile gives right to modify manager IP address but not to modify manager properties."},
        {164, "Warning! Profile gives right to modify client group black list but not client group properties."},
        {165, "Warning! Profile gives right to modify routing table but not to display it."},
        {166, "Warning! Profile gives right to modify system properties but not to display them."},
        {167, "Warning! Profile gives right to modify subnet properties but not to display them."},
        {169, "Warning! Profile gives right to modify manager properties but not to display them."},
        {170, "Warning! Profile gives right to modify sub-manager properties but not to display them."},
        {171, "Warning! Profile gives right to modify domain properties but not to display them."},
        {172, "Warning! Profile gives right to modify client properties but not to display them."},
        {173, "Warning! Profile gives right to modify client group properties but not to display them."},
        {174, "Warning! Profile gives right to delete device and key but not to delete device from configuration."},
        {175, "Warning! Profile gives right to move items but not sort items."},
        {176, "Warning! Profile gives right to delete client group but not client."},
        {196, "Warning! Profile gives right to modify device filters but not to display them."},
        {224, "Warning! Profile gives right to modify YRT properties but not to display them."},
        {225, "Warning! Profile gives right to modify YRT IP address but not to modify YRT properties."},
        {296, "Warning! Profile gives right to modify VRRP groups but not to display them."},
        {177, "User card successfully created."},
        {178, "Import users and profiles"},
        {179, "Export users and profiles"},
        {198, "Import users and profiles from LKC1"},
        {199, "Export users and profiles to LKC1"},
        {280, "Cannot create \"%1\" directory."},
        {305, "Cannot open file dialog (error = %1)."},
        {328, "CFile::Open(%1) failed - error : %2."},
        {rq::kMsgReservedLogin, "\"%1\" is reserved for the administrator and cannot be given to a user."},
        {rq::kMsgLoginBusy, "A card operation is already waiting at the safe pad."},
        {62851, "Op\xc3\xa9ration cancelled."},
        {62852, "Please enter a password."},
        {62853, "QORV password:"},
        {62854, "Administrator password:"},
        {62855, "Cryptographic error to compute the password."},
        {62856, "The password has been correctly modified."},
        {14017, "Follow instructions on safe pad to continue..."},
        {14019, "Follow instructions on safe pad to create user card..."},
    });
    scope = std::make_unique<CDravitSeverity>("NBX");
  }
  std::unique_ptr<CDravitSeverity> scope;
};

LibraryInit& Init() {
  static LibraryInit init;
  return init;
}
// Registered when the library is loaded.
[[maybe_unused]] const LibraryInit& kInitAtLoad = Init();

}  // namespace

namespace rq {

CDravitSeverity& Scope() { return *Init().scope; }

std::string Text(unsigned id) {
  Init();
  return nbx::ui::loadString(kRq7300Module, id);
}

int Message(unsigned id, unsigned style, const std::vector<std::string>& args) {
  Init();
  nbx::ui::ResourceScope rs(kRq7300Module);
  return nbx::ui::messageBoxId(id, style, args);
}

std::string Hex(unsigned long code) { return nbx::format("0x%x", static_cast<unsigned>(code)); }

}  // namespace rq
