// The library's string table and its report scope, registered when the library is loaded.
#include <memory>

#include "dravit/dravit.h"
#include "platform/ui/strings.h"
#include "rq7300tools/rq7300tools.h"
#include "rq_internal.h"

namespace {

// Sets up what the rest of the library needs before it can show a text or report: the string table
// and the report scope. Both are made in the constructor of one static object inside Init, so they
// come into being together and once. The reference kInitAtLoad calls Init while the library loads,
// and Scope and PrepareStrings call it again, so code that runs earlier during static
// initialisation still finds everything ready. The order in which source files initialise their
// statics therefore does not matter.
struct LibraryInit {
  // Nothing called from this constructor may come back to Init, Scope or PrepareStrings. The
  // static object is still being built at that point, and entering its initialisation again on the
  // same thread is undefined behaviour.
  LibraryInit() {
    // The included file is pasted into this initialiser list, so it must hold only entries of the
    // same shape, each ending in a comma. The placeholders %1 and %2 stand for the texts a caller
    // passes in order: IDS_FILE_OPEN_FAILED gets the path and then the system's error text. Some
    // entries are more than display text. IDS_USERS_FILE is the name of the file on disk, and
    // IDS_ADMINISTRATOR is the login that GetCommandUserRights compares with, so rewording either
    // changes behaviour.
    nbx::ui::registerStrings(kRq7300Module, {
#include "rights_strings.inc"
        {IDS_CARD_LOGIN_FAILED, "Cannot login to cryptographic card (error %1).\nAction cancelled."},
        {IDS_DRIVER_NOT_INSTALLED, "rq7300 driver not installed."},
        {IDS_DRIVER_NOT_STARTED, "rq7300 driver not started."},
        {IDS_OPEN_SC_MANAGER_ERROR, "OpenSCManager error %1."},
        {IDS_OPEN_SERVICE_ERROR, "OpenService error %1."},
        {IDS_QUERY_SERVICE_STATUS_ERROR, "QueryServiceStatus error %1."},
        {IDS_REGISTRY_ENTRY_NOT_FOUND, "Registry entry %1 not found."},
        {IDS_REG_OPEN_KEY_ERROR, "RegOpenKeyEx error %1."},
        {IDS_REG_QUERY_VALUE_ERROR, "RegQueryValueEx error %1."},
        {IDS_C_INITIALIZE_ERROR, "C_Initialize error %1."},
        {IDS_MEMORY_ERROR, "Memory allocation error."},
        {IDS_C_GET_SLOT_LIST_ERROR, "C_GetSlotList error %1."},
        {IDS_GET_TOKEN_STATUS_ERROR, "RQ7300_GetTokenStatus error %1."},
        {IDS_FILE_NOT_FOUND, " %1 file not found."},
        {IDS_NO_CARD_SOFTWARE_VERSION, " Cannot determine rq7300 card software version from %1."},
        {IDS_C_FIND_OBJECTS_INIT_ERROR, "C_FindObjectsInit error %1."},
        {IDS_C_FIND_OBJECTS_ERROR, "C_FindObjects error %1."},
        {IDS_C_FIND_OBJECTS_FINAL_ERROR, "C_FindObjectsFinal error %1."},
        {IDS_C_GET_ATTRIBUTE_VALUE_ERROR, "C_GetAttributeValue error %1."},
        {IDS_USER_NAME_COLUMN, "User name"},
        {IDS_USER_DESCRIPTION_COLUMN, "Description"},
        {IDS_PROFILE_CAPTION, "Profile \"%1\""},
        {IDS_PROFILE_NAME_COLUMN, "Profile name"},
        {IDS_PROFILE_DESCRIPTION_COLUMN, "Description"},
        {IDS_NEW_PROFILE, "New profile"},
        {IDS_USER_CAPTION, "User \"%1\""},
        {IDS_ENTER_NAME, "Please enter a name."},
        {IDS_PROFILE_IN_USE, "Cannot delete profile \"%1\".\nProfile used by user \"%2\"."},
        {IDS_PROFILE_EXISTS, "A profile with that name already exists."},
        {IDS_USER_EXISTS, "A user with that name already exists."},
        {IDS_SELECT_PROFILE, "Please select a profile from the list."},
        {IDS_SELECT_USER, "Please select a user from the list"},
        {IDS_NO_PROFILE_YET, "No profile yet: make one in \"Manage user profiles...\" first"},
        {IDS_ADMINISTRATOR, "Administrator"},
        {IDS_CREATE_CARD_FAILED, "Cannot create user card (error %1).\nUser card not created."},
        {IDS_DELETE_PROFILE_QUESTION, "Do you really want to delete profile \"%1\"?"},
        {IDS_DELETE_USER_QUESTION, "Do you really want to delete user \"%1\"?"},
        {IDS_SAVED, "Current users and profiles successfully saved."},
        {IDS_ENTER_PASSWORD, "Please enter a password"},
        {IDS_PASSWORDS_DIFFER, "The passwords are different. Please enter the password again."},
        {IDS_WRONG_PASSWORD, "The password is wrong. Please try again enter the password."},
        {IDS_PASSWORD_UNDEFINED, "The password for this user is undefined. Please contact administrator or users manager."},
        {IDS_NOT_MANAGED, "Function not managed."},
        {IDS_FILE_EXTENSION, "pro"},
        {IDS_EXPORT_FILTER, "Exported users and profiles files (*.epr)|*.epr||"},
        {IDS_EXPORT_PATTERN, "*.epr"},
        {IDS_USERS_FILE, "users.pro"},
        {IDS_BACKUP_PATH, "%1\\Backup users and profiles (%2).epr"},
        {IDS_PROFILE_NOT_SAVED, "An error occured while saving profile.\nProfile not saved."},
        {IDS_USER_NOT_SAVED, "An error occured while saving user.\nUser not saved."},
        {IDS_BACKUP_BEFORE_IMPORT, "Current users and profiles will be lost if you import new configuration.\nDo you want to backup "
              "current users and profiles before\nimporting new configuration?"},
        {IDS_SAVE_PROFILE_ANYWAY, "%1\nDo you want to save the profile anyway?"},
        {IDS_WARN_SAVE_CONFIGURATION, "Warning! Profile gives right to modify the configuration but not to save it."},
        {IDS_WARN_SAVE_USERS, "Warning! Profile gives right to modify users and profiles but not to save them."},
        {IDS_WARN_DISPLAY_DEVICE, "Warning! Profile gives right to modify device properties but not to display them."},
        {IDS_WARN_SYSTEM_ADDRESS, "Warning! Profile gives right to modify system IP address but not to modify system properties."},
        {IDS_WARN_SUBNET_ADDRESS, "Warning! Profile gives right to modify subnet IP address but not to modify subnet properties."},
        {IDS_WARN_MANAGER_ADDRESS, "Warning! Profile gives right to modify manager IP address but not to modify manager properties."},
        {IDS_WARN_BLACK_LIST, "Warning! Profile gives right to modify client group black list but not client group properties."},
        {IDS_WARN_DISPLAY_ROUTING, "Warning! Profile gives right to modify routing table but not to display it."},
        {IDS_WARN_DISPLAY_SYSTEM, "Warning! Profile gives right to modify system properties but not to display them."},
        {IDS_WARN_DISPLAY_SUBNET, "Warning! Profile gives right to modify subnet properties but not to display them."},
        {IDS_WARN_DISPLAY_MANAGER, "Warning! Profile gives right to modify manager properties but not to display them."},
        {IDS_WARN_DISPLAY_SUB_MANAGER, "Warning! Profile gives right to modify sub-manager properties but not to display them."},
        {IDS_WARN_DISPLAY_DOMAIN, "Warning! Profile gives right to modify domain properties but not to display them."},
        {IDS_WARN_DISPLAY_CLIENT, "Warning! Profile gives right to modify client properties but not to display them."},
        {IDS_WARN_DISPLAY_CLIENT_GROUP, "Warning! Profile gives right to modify client group properties but not to display them."},
        {IDS_WARN_DELETE_DEVICE, "Warning! Profile gives right to delete device and key but not to delete device from configuration."},
        {IDS_WARN_SORT_ITEMS, "Warning! Profile gives right to move items but not sort items."},
        {IDS_WARN_DELETE_CLIENT, "Warning! Profile gives right to delete client group but not client."},
        {IDS_WARN_DISPLAY_FILTERS, "Warning! Profile gives right to modify device filters but not to display them."},
        {IDS_WARN_DISPLAY_YRT, "Warning! Profile gives right to modify YRT properties but not to display them."},
        {IDS_WARN_YRT_ADDRESS, "Warning! Profile gives right to modify YRT IP address but not to modify YRT properties."},
        {IDS_WARN_DISPLAY_VRRP, "Warning! Profile gives right to modify VRRP groups but not to display them."},
        {IDS_USER_CARD_CREATED, "User card successfully created."},
        {IDS_IMPORT_TITLE, "Import users and profiles"},
        {IDS_EXPORT_TITLE, "Export users and profiles"},
        {IDS_IMPORT_LKC1_TITLE, "Import users and profiles from LKC1"},
        {IDS_EXPORT_LKC1_TITLE, "Export users and profiles to LKC1"},
        {IDS_CREATE_FOLDER_FAILED, "Cannot create \"%1\" directory."},
        {IDS_FILE_DIALOG_FAILED, "Cannot open file dialog (error = %1)."},
        {IDS_FILE_OPEN_FAILED, "CFile::Open(%1) failed - error : %2."},
        {IDS_RESERVED_LOGIN, "\"%1\" is reserved for the administrator and cannot be given to a user."},
        {IDS_LOGIN_BUSY, "A card operation is already waiting at the safe pad."},
        {IDS_OPERATION_CANCELLED, "Op\xc3\xa9ration cancelled."},
        {IDS_ENTER_A_PASSWORD, "Please enter a password."},
        {IDS_QORV_PASSWORD, "QORV password:"},
        {IDS_ADMINISTRATOR_PASSWORD, "Administrator password:"},
        {IDS_PASSWORD_CRYPTO_ERROR, "Cryptographic error to compute the password."},
        {IDS_PASSWORD_MODIFIED, "The password has been correctly modified."},
        {IDS_FOLLOW_SAFE_PAD, "Follow instructions on safe pad to continue..."},
        {IDS_FOLLOW_SAFE_PAD_CARD, "Follow instructions on safe pad to create user card..."},
    });
    // The scope is created after the strings are registered, as the last step of the constructor.
    // Until then the pointer is null, so nothing that runs during registration may use the scope.
    scope = std::make_unique<CDravitSeverity>("NBX");
  }
  // Owns the report scope for as long as the static LibraryInit lives. The internal header only
  // declares CDravitSeverity, but destroying it through this pointer needs the complete type,
  // which dravit.h brings in here.
  std::unique_ptr<CDravitSeverity> scope;
};

// Hands out the one LibraryInit, building it on the first call. The language makes that first call
// safe between threads: a second thread waits until the constructor has finished.
LibraryInit& Init() {
  // If the constructor throws, the object does not count as built and the next call to Init runs
  // it again from the start.
  static LibraryInit init;
  return init;
}
// Registered when the library is loaded.
[[maybe_unused]] const LibraryInit& kInitAtLoad = Init();

}  // namespace

namespace rq {

// The pointer can be followed without a test because Init returns only after the constructor has
// set it. The reference becomes invalid when the static object is destroyed at exit, so
// destructors of longer-lived statics must not use it.
CDravitSeverity& Scope() { return *Init().scope; }

// Given to ModuleText as a template argument in the internal header, which ties RqText to this
// table. Calling it repeatedly costs only the check of an already built static.
void PrepareStrings() { Init(); }

// The cast makes the argument match %x, which reads an unsigned int, while unsigned long can be
// wider. Where it is, only the low 32 bits are printed, so 0x100000005 would give "0x5". There is
// no zero padding: 224 gives "0xe0".
std::string Hex(unsigned long code) { return nbx::format("0x%x", static_cast<unsigned>(code)); }

}  // namespace rq
