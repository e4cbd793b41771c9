// The key media's string table.
#include <mutex>

#include "keys/resource.h"
#include "platform/ui/strings.h"

// Pairs each message id with its text under the kKeysStrings table. The placeholders stand for the
// caller's arguments by position: IDS_KEYS_COPY_FILE_FAILED with "/a/k", "/b/k" and "0xD" reads
// "CopyFile(/a/k, /b/k) failed - error: 0xD." Renumbering placeholders here therefore means
// reordering the argument list at every place that uses the id.
void RegisterKeysStrings() {
  // Being static, the flag is shared by all calls of the function; an automatic one would be new
  // each time and the table would be registered again. Its constructor is constexpr, so it is
  // ready before any thread can reach it.
  static std::once_flag once;
  // Repeated calls do nothing after the first has succeeded, so any user of the table may call
  // this without checking. A thread that arrives during the registration waits until it is
  // finished and does not go on with a table half filled. Should the registration throw, the flag
  // stays unset and the next call tries again.
  std::call_once(once, [] {
    // Error codes arrive as finished text, "0x" included, from ErrorCode or Hex in the key media
    // code, so the entries must not add a prefix of their own. Function names inside the texts are
    // wording only: the CreateDirectory message reports a failed mkdir, and the CopyFile message
    // is also used when a source folder cannot be listed. A new entry needs its id from
    // keys/resource.h, and a "\n" in a text is a line break in the message.
    nbx::ui::registerStrings(
        kKeysStrings,
        {
            {IDS_KEYS_MSGWAIT_FAILED, "MsgWaitForMultipleObjects() failed - error: %1.\nApplication will be stopped."},
            {IDS_KEYS_LOCAL_CRYPTOGRAPHY_ERROR, "Local cryptography error."},
            {IDS_KEYS_INVALID_DATE, "Invalid date.\nSelected date and time must be after current time."},
            {IDS_LKC2_CDROM_READ,
             "LKC2 CDROM successfully read.\nPlease remove the CDROM from the reader then insert a blank one."},
            {IDS_KEYS_CREATE_DIRECTORY_FAILED, "CreateDirectory(%1) failed. - error: %2."},
            {IDS_INSERT_CDROM, "Insert CDROM into drive %1."},
            {IDS_KEYS_COPY_FILE_FAILED, "CopyFile(%1, %2) failed - error: %3."},
            {IDS_CDROM_EMPTY, "CDROM in drive %1 is empty."},
            {IDS_RELOAD_KEY_FAILED, "Reload of \"%1\" key failed - error: %2."},
            {IDS_WRONG_CDROM, "Wrong CDROM in drive %1."},
            {IDS_KEY_FILE_NOT_FOUND, "File \"%1\" not found."},
            {IDS_KEY_FILE_OPEN_FAILED, "CFile::Open(%1) failed - error: %2."},
            {IDS_ZRT_KEYS_INSTALLED, "Keys from ZRT CDROM \"%1\" successfully installed."},
            {IDS_REINSTALL_ZRT_CDROM, "(Re)install ZRT CDROM."},
            {IDS_KEYS_STDIO_OPEN_FAILED, "CStdioFile::Open(%1) failed - error: %2."},
            {IDS_ZRT_CDROM_INSTALLED, "Installed ZRT CDROM"},
            {IDS_NO_ZRT_CDROM_INSTALLED, "No ZRT CDROM installed"},
            {IDS_ZOD_CORRUPTED_FILES, "VARNING: Corrupted ZOD keys file(s)."},
            {IDS_ZOD_LOW_THRESHOLD, "ZOD keys low threshold reached."},
            {IDS_ZOD_GENERATION_MODE, "No more ZOD key - proceeding in \"generation\" mode."},
            {IDS_ZOD_INSTALL_CDROM, "No more ZOD key - install a ZOD CDROM."},
            {IDS_ZOD_EVENT_NOTIFICATION, "ZOD event notification"},
            {IDS_ZOD_KEYS_INSTALLED, "Keys from ZOD CDROM \"%1\" successfully installed."},
            {IDS_ZOD_ALREADY_INSTALLED, "The ZOD CDROM \"%1\" has already been installed (%2)."},
            {IDS_UPDATE_AT_CAPTION, "Update at..."},
            {IDS_KEYS_OPERATION_CANCELED, "Operation canceled."},
            {IDS_ZRT_CDROM_MIGRATION, "ZRT CDROM Migration"},
            {IDS_KEYS_CRYPTO_ERROR, "Crypto error."},
            {IDS_KEYS_MEMORY_ALLOCATION_ERROR, "Memory allocation error."},
            {IDS_NO_KEYS_SAVED, "No keys saved."},
            {IDS_RESTORE_MASTER_KEYS_FAILED, "An error occured while restoring master keys."},
            {IDS_CANNOT_WRITE_FILE, "Cannot write into \"%1\" file."},
            {IDS_ZOD_CDROM_INSTALLED, "Installed ZOD CDROM"},
            {IDS_NO_ZOD_CDROM_INSTALLED, "No ZOD CDROM installed"},
            {IDS_ZRT_NOT_ALLOWED, "User \"%1\" is not allowed to install ZRT CDROM."},
            {IDS_ZOD_NOT_ALLOWED, "User \"%1\" is not allowed to install ZOD CDROM."},
            {IDS_REPLACE_ZRT_KEYS, "Keys from ZRT CDROM \"%1\" currently installed.\nReplace them with the new ones?"},
            {IDS_ZOD_FILES_NOT_COPIED,
             "Keys from ZOD CDROM \"%1\" installed, but %2 key file(s) could not be copied (see the report)."},
            {IDS_BURN_FAILED, "The new CDROM was not written: %1"},
            {IDS_KEY_ID_COLUMN, "Key ID"},
            {IDS_DESTROY_SELECTED_KEYS, "Do you really want to destroy %1 selected key(s)?"},
            {IDS_SLOT_NUMBER_COLUMN, "Slot number card"},
            {IDS_PERSONALIZED_BY_ZRT, "ZRT"},
            {IDS_PERSONALIZED_BY_SMART_CARD, "smart card"},
            {IDS_PERSONALIZED_BY_COLUMN, "Personalized by"},
            {IDS_FIND_OBJECTS_INIT_FAILED, "C_FindObjectsInit() failed - error: %1."},
            {IDS_FIND_OBJECTS_FAILED, "C_FindObjects() failed - error: %1."},
            {IDS_FIND_OBJECTS_FINAL_FAILED, "C_FindObjectsFinal() failed - error: %1."},
            {IDS_GET_ATTRIBUTE_VALUE_FAILED, "C_GetAttributeValue() failed - error: %1."},
            {IDS_BASE_KEY_LOST, "The key \"%1\" could not be put back on the cryptographic card and is lost."},
            {IDS_DEVICE_AND_KEY_REMOVED, "Device and key successfully removed."},
            {IDS_ALL_DEVICES_AND_KEYS_REMOVED, "All devices and keys successfully removed."},
            {IDS_DEVICE_REMOVED_UNINSTALL,
             "Device successfully removed from configuration.\nCheck your device is also physically uninstalled from "
             "network."},
            {IDS_CLIENT_GROUP_REMOVED, "Client group successfully removed from configuration."},
            {IDS_ENTER_VALID_DEVICE_NAME, "Please enter a valid device name."},
            {IDS_CONFIRM_REMOVE_DEVICE_AND_KEY,
             "Do you really want to remove device \"%1\" from configuration\nand delete its Kb key from cryptographic "
             "card?"},
            {IDS_CONFIRM_REMOVE_ALL_DEVICES_AND_KEYS,
             "Do you really want to remove all devices from configuration\nand delete all their Kb keys from "
             "cryptographic card?"},
            {IDS_DEVICE_NOT_FOUND, "Cannot find specified device in configuration."},
            {IDS_CLIENT_GROUP_NOT_FOUND, "Cannot find specified client group in configuration."},
            {IDS_CONFIRM_REMOVE_DEVICE_SUBTREE,
             "Do you really want to remove device \"%1\" subtree from configuration?\nAll items behind device will be "
             "removed."},
            {IDS_CONFIRM_REMOVE_CLIENT_GROUP, "Do you really want to remove client group \"%1\" from configuration?"},
        });
  });
}
