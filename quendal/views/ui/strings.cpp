// The views' string table.
#include <mutex>

#include "platform/ui/strings.h"
#include "views/viewids.h"
#include "viewsupport.h"

// Registers the wording of the views' questions, results and file dialog captions under
// kViewStrings, so that handlers pick a text by its id and carry no wording of their own. The
// reboot test in answers_tests.cpp leans on this link: it expects a message whose stringId is
// IDS_VIEW_REBOOT_DONE and whose text holds the device's name in quotes, which took the place of
// %1. The function may be called any number of times and from several threads. The first call puts
// the table in, and later calls return without touching it. An id can be resolved from this table
// only after one call has completed.
void RegisterViewStrings() {
  // The flag is static so that all calls share one object for the life of the program. As an
  // ordinary local it would be new, and therefore unset, on each entry, and every call would
  // register the table again. Its constructor is constexpr, so the flag is ready before any code
  // runs, even if a static initializer elsewhere is the first to call this function. Nothing
  // resets it: once the table is in, this function cannot register it a second time in the same
  // process, so a text edited here shows up only after a restart with the new build.
  static std::once_flag once;
  // A thread that arrives while another is still inside the lambda waits here until that one is
  // done, so no caller returns normally before the table is registered. With threads A and B
  // calling together, A may run the lambda while B blocks, and then both return with the same
  // table in place. If the lambda throws, the flag stays unset, the exception reaches that caller,
  // and the next call tries again. The lambda captures nothing and must not lead back into
  // RegisterViewStrings, because a nested call on the same flag would wait for itself.
  std::call_once(once, [] {
    // The order of %1 and %2 is a contract with the code that fills them: in
    // IDS_VIEW_CONFIRM_DOMAIN_DEVICE the device comes first and the domain second. Texts split
    // over two source lines are joined by the compiler, so the space closing the first piece must
    // stay ("behind device " before "will be removed.") and no comma may stand between the pieces.
    // IDS_VIEW_UPGRADE_EXTENSION and the pattern in IDS_VIEW_UPGRADE_FILTER name the same
    // extension and have to change together. In that filter a single bar parts label from pattern,
    // and the double bar ends the list.
    nbx::ui::registerStrings(
        kViewStrings,
        {
            {IDS_VIEW_REMOVE_FROM_TOPOLOGY, "Remove from topology..."},
            {IDS_VIEW_REMOVE_FROM_DOMAIN, "Remove from domain..."},
            {IDS_VIEW_REMOVE_ALL_FROM_TOPOLOGY, "Remove all from topology..."},
            {IDS_VIEW_REMOVE_ALL_FROM_DOMAIN, "Remove all from domain..."},
            {IDS_VIEW_REMOVE_DOMAIN, "Remove domain..."},
            {IDS_VIEW_TOO_MANY_DOMAINS, "You are not allowed to create more than %1 domains.\nDomain not created."},
            {IDS_VIEW_NEW_DOMAIN_NAME, "New Security Domain"},
            {IDS_VIEW_NEW_CLIENT_GROUP_NAME, "New Client Group"},
            {IDS_VIEW_CONFIRM_REMOVE_OTHER, "Do you really want to permanently remove \"%1\"\nfrom configuration?"},
            {IDS_VIEW_CONFIRM_REMOVE_DOMAIN, "Do you really want to permanently remove domain \"%1\"\nfrom configuration?"},
            {IDS_VIEW_CONFIRM_REMOVE_DEVICE,
             "Do you really want to permanently remove \"%1\"\ndevice subtree from configuration?\nAll items behind device "
             "will be removed."},
            {IDS_VIEW_CONFIRM_REMOVE_SYSTEM, "Do you really want to permanently remove system \"%1\"\nfrom configuration?"},
            {IDS_VIEW_CONFIRM_REMOVE_ALL,
             "Do you really want to permanently remove all objects with\nname \"%1\" from configuration?"},
            {IDS_VIEW_CONFIRM_REMOVE_ALL_SYSTEMS, "Do you really want to permanently remove all systems\nfrom configuration?"},
            {IDS_VIEW_CONFIRM_REMOVE_ALL_DEVICES, "Do you really want to permanently remove all devices\nfrom configuration?"},
            {IDS_VIEW_CONFIRM_REMOVE_CLIENT_GROUP,
             "Do you really want to permanently remove client group \"%1\"\nfrom configuration?"},
            {IDS_VIEW_CONFIRM_REMOVE_CLIENT, "Do you really want to permanently remove client \"%1\"\nfrom configuration?"},
            {IDS_VIEW_TOO_MANY_SUB_MANAGERS, "You cannot have more than %1 sub-managers."},
            {IDS_VIEW_CONFIRM_DOMAIN_DEVICE,
             "Do you really want to remove \"%1\"\ndevice subtree from domain \"%2\"?\nAll items behind device will be "
             "removed in domain."},
            {IDS_VIEW_CONFIRM_DOMAIN_SYSTEM, "Do you really want to remove system \"%1\"\nfrom domain \"%2\"?"},
            {IDS_VIEW_CONFIRM_DOMAIN_CLIENT_GROUP, "Do you really want to remove client group \"%1\"\nfrom domain \"%2\"?"},
            {IDS_VIEW_CONFIRM_DOMAIN_CLIENT, "Do you really want to remove client \"%1\"\nfrom domain \"%2\"?"},
            {IDS_VIEW_CONFIRM_DOMAIN_QUIL, "Do you really want to remove QUILC \"%1\"\nfrom domain \"%2\"?"},
            {IDS_VIEW_CONFIRM_IPSEC_DEVICE, "Do you really want to remove device \"%1\"\nfrom Special IPSEC Forwarding?"},
            {IDS_VIEW_CONFIRM_IPSEC_SYSTEM, "Do you really want to remove system \"%1\"\nfrom Special IPSEC Forwarding?"},
            {IDS_VIEW_CONFIRM_REMOVE_QUIL, "Do you really want to permanently remove QUILC \"%1\"\nfrom configuration?"},
            {IDS_VIEW_CONFIRM_ADMIN_DEVICE, "Do you really want to remove device \"%1\"\nfrom Special Admin Forwarding?"},
            {IDS_VIEW_CONFIRM_ADMIN_MANAGER, "Do you really want to remove manager \"%1\"\nfrom Special Admin Forwarding?"},
            {IDS_VIEW_DEVICES_TO_UPDATE, "Devices that must be updated exist in domains.\nOperation not allowed."},
            {IDS_VIEW_TOO_MANY_YRTS, "You cannot have more than %1 yrts."},
            {IDS_VIEW_PROFILE_UPGRADE_ERROR, "Device profile upgrade error."},
            {IDS_VIEW_PROFILE_UPGRADE_DONE, "Device profile upgrade completed."},
            {IDS_VIEW_SNAT_RESET_ERROR, "Device SNAT by DSCP configuration reset error."},
            {IDS_VIEW_SUB_MANAGER_TEXT, "Sub-manager..."},
            {IDS_VIEW_UNINSTALL_ERROR, "An error occured while uninstalling Device \"%1\" .\nDevice not uninstalled."},
            {IDS_VIEW_REBOOT_NO_RESPONSE, "No response from device \"%1\".\nDevice not rebooted."},
            {IDS_VIEW_REBOOT_DONE, "Device \"%1\" will be rebooted in 1 minute."},
            {IDS_VIEW_UNINSTALL_DONE, "Device \"%1\" will be uninstalled and rebooted in 1 minute."},
            {IDS_VIEW_CONFIRM_VRRP_DEVICE,
             "The device \"%1\" belongs to a Vrrp group. Deleting it will modify the Vrrp group contents. Continue "
             "anyway?"},
            {IDS_VIEW_DEPERSONALIZE_ERROR,
             "An error occured while depersonalizing device \"%1\" .\nDevice not depersonalized."},
            {IDS_VIEW_DEPERSONALIZE_DONE,
             "Device \"%1\" depersonalization successfully initiated.\nDevice will be depersonalized in 1 minute."},
            {IDS_VIEW_ASK_BLACKLIST, "Add \"%1\" to revocation list (devices blacklist)?"},
            {IDS_VIEW_BLACKLIST_NOT_ALLOWED, "User \"%1\" is not allowed to add a device to blacklist."},
            {IDS_VIEW_CONFIRM_REMOVE_MANAGER, "Do you really want to permanently remove \"%1\"\nfrom configuration?"},
            {IDS_VIEW_CONFIRM_DOMAIN_MANAGER, "Do you really want to permanently remove \"%1\"\nfrom domain \"%2\"?"},
            // The device commands.
            {IDS_VIEW_DEVICE_INSTALLED, "Device successfully installed."},
            {IDS_VIEW_CONFIRM_REMOVE_ALL_DOMAINS, "Do you really want to remove all\ndomains from configuration?"},
            {IDS_VIEW_KEY_IDS_CORRECTED,
             "%1 errors detected and corrected in systems key ids.\nUse \"File/Update All...\" command to update "
             "devices with the new configuration."},
            {IDS_VIEW_KEY_IDS_CLEAN, "No error detected in current configuration."},
            {IDS_VIEW_USERS_IMPORT_ERROR,
             "An error occured while importing users and profiles.\nUsers and profiles not imported."},
            {IDS_VIEW_USERS_EXPORT_ERROR,
             "An error occured while exporting users and profiles.\nUsers and profiles not exported."},
            {IDS_VIEW_USERS_IMPORTED, "Users and profiles successfully imported."},
            {IDS_VIEW_USERS_EXPORTED, "Users and profiles successfully exported."},
            {IDS_VIEW_EVENT_MANAGER_ERROR, "An error occured while starting Event manager."},
            {IDS_VIEW_FILE_OPEN_FAILED, "CStdioFile::Open(%1) failed - error: %2."},
            {IDS_VIEW_FILE_WRITE_FAILED, "CFile::Write(%1) failed - error: %2."},
            {IDS_VIEW_FILE_CLOSE_FAILED, "CFile::Close(%1) failed - error: %2."},
            {IDS_VIEW_UPGRADE_EXTENSION, "upgr"},
            {IDS_VIEW_UPGRADE_FILTER, "Request device upgrade files (*.upgr)|*.upgr||"},
            {IDS_VIEW_UPGRADE_REQUEST, "Request device upgrade"},
            {IDS_VIEW_UPGRADE_TITLE, "\"Request device upgrade\" file"},
            {IDS_VIEW_LOCAL_CRYPTO_ERROR, "Local cryptography error."},
            {IDS_VIEW_NO_DEVICE_FOR_ACTION, "No device to perform action on."},
            {IDS_VIEW_CONFIRM_CANCEL_KEYS_AT, "Do you really want to cancel keys change at the specified date?"},
            {IDS_VIEW_CONFIRM_RETRY_KEYS_AT, "Do you really want to retry keys change at the specified date?"},
            {IDS_VIEW_CONFIRM_RETRY_BASE_KEYS, "Do you really want to retry device base key change?"},
            {IDS_VIEW_INSTALL, "Install"},
            {IDS_VIEW_UNINSTALL, "Uninstall"},
            {IDS_VIEW_ASK_TRANSPARENT, "Device \"%1\" successfully uninstalled.\nSet device in transparent mode?"},
            {IDS_VIEW_TRANSPARENT_DONE, "Device \"%1\" successfully set in transparent mode."},
            {IDS_VIEW_CONFIRM_REBOOT, "Do you really want to reboot \"%1\" device?"},
            {IDS_VIEW_CONFIRM_UNINSTALL_CARD,
             "After uninstall, contact with NBX will be lost.\nDo you really want to uninstall \"%1\" device "
             "cryptographic card?"},
            {IDS_VIEW_CONFIRM_BASE_KEY, "Do you really want to change device base key?"},
            {IDS_VIEW_CONTINUE_UNREGISTERED, "Some devices are not registered.\n\nContinue action on remaining devices?"},
            {IDS_VIEW_DEPERSONALIZE, "Depersonalize..."},
            {IDS_VIEW_NO_TRANSPARENT_COPIES,
             "Device \"%1\" protects system(s) copied behind other device(s),\nand must not be set to transparent mode."},
            {IDS_VIEW_CONFIRM_DEPERSONALIZE,
             "After depersonnalization, contact with NBX will be lost.\nDo you really want to depersonalize \"%1\" "
             "device?"},
            {IDS_VIEW_CONFIRM_DEPERSONALIZE_SITE,
             "After depersonnalization, the device will have to return\nto its personnalization site to be "
             "re-personnalized.\n \n                        Continue anyway?"},
        });
  });
}
