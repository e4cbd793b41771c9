// The sheets library's string table.
#include "sheetsstrings.h"

#include <mutex>

#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "sheets/resource.h"

void RegisterSheetsStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
    nbx::ui::registerStrings(
        kSheetsStrings,
        {{IDS_SHEETS_CLIENT_GROUP_REMOVED, "Client group and key successfully removed."},
         {IDS_SHEETS_ALL_CLIENT_GROUPS_REMOVED, "All client groups and keys successfully removed."},
         {IDS_SHEETS_COLUMN_CLIENT, "Client"},
         {IDS_SHEETS_COLUMN_PASSWORD, "Password"},
         {IDS_SHEETS_INVALID_CLIENT_GROUP, "Please enter a valid client group name."},
         {IDS_SHEETS_CONFIRM_REMOVE_CLIENT_GROUP,
          "Do you really want to remove client group \"%1\" from configuration and delete its Kbg key from "
          "cryptographic card?"},
         {IDS_SHEETS_CLIENT_GROUP_NOT_FOUND, "Cannot find specified client group in configuration."},
         {IDS_SHEETS_CONFIRM_REMOVE_ALL_CLIENT_GROUPS,
          "Do you really want to remove all client groups from configuration\nand delete all their Kbg keys from "
          "cryptographic card?"}});
  });
}

