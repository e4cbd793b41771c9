// The views' popup menus: one template per menu id, its first popup the menu shown.
#include "views/treeview.h"
#include "views/viewids.h"

using nbx::ui::item;
using nbx::ui::MenuItem;
using nbx::ui::popup;
using nbx::ui::separator;

namespace {

// Builds the views' context menus as plain data. DefaultPopupMenu picks a template by menu id and
// returns a vector holding one untitled popup, whose children are the entries to show. CreateMenu,
// Common and SecurityLevels supply the parts, and Menu adds the outer popup. Nothing is enabled,
// greyed or trimmed here; the templates list the full set of entries and are returned by value, so
// a caller works on its own copy. The order of entries matters in the device menu, and the order
// of the labels matters in the security submenus.
MenuItem CreateMenu() {
  return popup("Create", {item(ID_VIEW_NEW_MANAGER, "Main Manager..."),
                          item(ID_VIEW_NEW_YRT, "YRT..."),
                          item(ID_VIEW_NEW_SYSTEM, "System..."),
                          item(ID_VIEW_NEW_SUBNET, "Subnet..."),
                          item(ID_VIEW_NEW_SUPERVISOR, "Supervisor..."),
                          popup("Device", {item(ID_VIEW_NEW_JXB, "JXB..."), item(ID_VIEW_NEW_ZEPH2, "ZEPH2..."),
                                           item(ID_VIEW_NEW_ZEPH3, "ZEPH3..."), item(ID_VIEW_NEW_MORL, "MORL..."),
                                           item(ID_VIEW_NEW_MORL2, "MORL2..."), item(ID_VIEW_NEW_MORL3, "MORL3..."),
                                           item(ID_VIEW_NEW_HALVEX, "Halvex...")}),
                          item(ID_VIEW_NEW_CLIENT_GROUP, "Client group"),
                          item(ID_VIEW_NEW_QUIL, "QUILC...")});
}

// Already a complete untitled popup, so it must not be passed through Menu, which would put a
// second popup around it. The text after the tab is the shortcut shown at the right; it does not
// bind the key.
MenuItem Common() {
  return popup("", {item(ID_VIEW_PROPERTIES, "Properties..."), item(ID_VIEW_RENAME, "Rename\tF2"),
                    item(ID_VIEW_REMOVE, "Remove...")});
}

// The seven security levels from Tunnel AES down to Forward, commands first, first + 1, ...
std::vector<MenuItem> SecurityLevels(int first) {
  // `first` must be the lowest of seven consecutive command ids, since the others are reached by
  // counting up from it.
  std::vector<MenuItem> out;
  // The position of a label decides its command: "Tunnel  AES " gets first, "Cipher" first + 4 and
  // "Forward" first + 6. A label inserted or moved here shifts the commands of those after it, so
  // the ids in viewids.h have to change with it. The test on `first` changes only the spacing of
  // one label between the system menu and the others.
  for (const char* text : {"Tunnel  AES ", "Tunnel  DES3", "Transport  AES",
                           first == ID_VIEW_SYSTEM_SECURITY_TUNNEL_AES ? "Transport DES3" : "Transport  DES3", "Cipher", "Authenticate", "Forward"})
    out.push_back(item(first++, text));
  return out;
}

// Wraps the entries into the one-element vector that callers expect, the popup to show being its
// first element.
std::vector<MenuItem> Menu(std::vector<MenuItem> items) { return {popup("", std::move(items))}; }

}  // namespace

std::vector<MenuItem> DefaultPopupMenu(unsigned id) {
  switch (id) {
    // The Internet has no Properties, Rename or Remove of its own, only creation, the two bulk
    // removals and the search.
    case IDR_POPUP_INTERNET:
      return Menu({CreateMenu(), separator(), item(ID_VIEW_REMOVE_ALL_SYSTEMS, "Remove all systems..."),
                   item(ID_VIEW_REMOVE_ALL_DEVICES, "Remove all devices..."), separator(),
                   item(ID_VIEW_FIND, "Find...\tCtrl+F")});
    // Counted from 0, Create is 0, Install 6, Remote 7, the smart card entry 8, the base key entry
    // 9 and the separator after it 10. An entry added or taken out above these shifts what a
    // removal by position hits, so new entries belong further down. Some separators are given an
    // id and the others none, so keep those ids when regrouping. The double ampersand in "Send CIK
    // && Register" is the menu escape that shows a single one.
    case IDR_POPUP_DEVICE:
      // The trimming removes items 9 and 10 by position: the separator that a ZEPH, then a ZEPH2 on
      // a smart card, would otherwise show twice.
      return Menu({CreateMenu(), separator(), item(ID_VIEW_PROPERTIES, "Properties..."), item(ID_VIEW_RENAME, "Rename\tF2"),
                   item(ID_VIEW_REMOVE, "Remove..."), separator(), item(ID_VIEW_INSTALL_DEVICE, "Install"),
                   popup("Remote", {item(ID_DEVICE_UPDATE_SELECTED, "Update"),
                                    item(ID_VIEW_REBOOT_DEVICE, "Reboot device..."),
                                    item(ID_VIEW_UNINSTALL_CARD, "Uninstall cryptographic card..."),
                                    item(ID_VIEW_UPDATE_DEVICE_SOFTWARE, "Update device software...")}),
                   item(ID_VIEW_GENERATE_SMART_CARD, "Generate smart card"),
                   item(ID_VIEW_CHANGE_DEVICE_BASE_KEY, "Change base key..."), separator(),
                   item(ID_REGISTER, "Register"), item(ID_SEND_CIK, "Send CIK"), item(ID_SEND_CIK_AND_REGISTER, "Send CIK && Register"),
                   separator(ID_REGISTER_DEVICE), item(ID_UPDATE_FRONT_END, "Update front end"), separator(),
                   item(ID_VIEW_DISPLAY_STATISTICS, "Display statistics"), item(ID_VIEW_EDIT_FILTERS, "Edit filters"),
                   item(ID_VIEW_DISPLAY_SNAT_BY_DSCP, "Display SNAT by DSCP configuration"), separator(),
                   item(ID_VIEW_ROUTING_TABLE, "Routing table"), item(ID_VIEW_DEFINE_ROUTES, "Define routes..."),
                   item(ID_VIEW_APPLY_ROUTES, "Apply routes..."), separator(ID_VIEW_CERTIFICATES),
                   item(ID_VIEW_DISPLAY_CA_CERTIFICATES, "Display CA certificates"),
                   item(ID_VIEW_DISPLAY_CRLS, "Display CRLs"),
                   item(ID_VIEW_DISPLAY_OCSP_CERTIFICATES, "Display OCSP Certificates"), separator(ID_VIEW_EXTERNAL_CONFIGURATION),
                   item(ID_VIEW_DISPLAY_EXTERNAL_CONFIGURATION, "Display external device configuration"),
                   item(ID_VIEW_DELETE_EXTERNAL_CONFIGURATION, "Delete external device configuration"),
                   separator(ID_SEPARATOR_DEVICE_PROFILE), item(ID_VIEW_UPGRADE_DEVICE_PROFILE, "Upgrade device profile..."), separator(),
                   popup("Upgrade to ZEPH3_600 ", {item(ID_VIEW_GENERATE_UPGRADE_REQUEST, "Generate request file "),
                                                   item(ID_VIEW_APPLY_UPGRADE, "Apply upgrade from CDROM")}),
                   separator(ID_REMOVE_UNUSED_DEVICE_KEYS), item(ID_VIEW_DISPLAY_AUDIT_ANOMALIES, "Display audit anomalies...")});
    // Creating a domain is offered here as well as on the manager, with the same command id. The
    // policy submenu counts from the domain base id, so its seven commands are distinct from those
    // of the system menu.
    case IDR_POPUP_DOMAIN:
      return Menu({item(ID_VIEW_NEW_DOMAIN, "Create Security Domain"), popup("Security policy", SecurityLevels(ID_VIEW_DOMAIN_SECURITY_TUNNEL_AES)),
                   separator(), item(ID_VIEW_PROPERTIES, "Properties..."), item(ID_VIEW_RENAME, "Rename\tF2"),
                   item(ID_VIEW_REMOVE, "Remove...")});
    // Has no Remove entry for the manager itself; the only removal is that of all the domains.
    case IDR_POPUP_MANAGER:
      return Menu({item(ID_VIEW_NEW_DOMAIN, "Create Security Domain"), separator(),
                   item(ID_VIEW_REMOVE_ALL_DOMAINS, "Remove all domains..."), separator(),
                   item(ID_VIEW_PROPERTIES, "Properties..."), item(ID_VIEW_RENAME, "Rename\tF2")});
    // Uses the same seven levels as the domain menu but counts from the system base id, which also
    // selects the other spelling of "Transport DES3".
    case IDR_POPUP_SYSTEM:
      return Menu({popup("Minimal Security", SecurityLevels(ID_VIEW_SYSTEM_SECURITY_TUNNEL_AES)), separator(), item(ID_VIEW_PROPERTIES, "Properties..."),
                   item(ID_VIEW_RENAME, "Rename\tF2"), item(ID_VIEW_REMOVE, "Remove..."),
                   item(ID_VIEW_REMOVE_ALL, "Remove all...")});
    // Offers only the creation of a client, in place of the general Create submenu.
    case IDR_POPUP_CLIENT_GROUP:
      return Menu({item(ID_VIEW_NEW_CLIENT, "Create Client..."), separator(), item(ID_VIEW_PROPERTIES, "Properties..."),
                   item(ID_VIEW_RENAME, "Rename\tF2"), separator(), item(ID_VIEW_REMOVE, "Remove..."),
                   item(ID_VIEW_RETRIEVE_CLIENTS_PASSWORDS, "Retrieve clients passwords"), item(ID_VIEW_MIGRATE_FROM_302, "Migrate from 3.02.xx...")});
    // Both client ids share one template, so an entry changed here changes for a client in either
    // place.
    case IDR_POPUP_CLIENT:
    case IDR_POPUP_DOMAIN_CLIENT:
      return Menu({item(ID_VIEW_RENAME, "Rename\tF2"), item(ID_VIEW_REMOVE, "Remove..."), separator(),
                   item(ID_VIEW_GENERATE_CONFIGURATION_SMART_CARD, "Generate configuration smart card"), item(ID_VIEW_GENERATE_CONFIGURATION_FILE, "Generate configuration file"),
                   popup("Generate configuration file with certificate", {item(ID_VIEW_PKCS12_CONFIGURATION_FILE, "PKCS#12 file...")}),
                   item(ID_VIEW_GENERATE_CONFIGURATION_WDX, "Generate configuration Veldmark WDX"), item(ID_VIEW_GENERATE_SERVER_LIST_FILE, "Generate server list file"),
                   item(ID_VIEW_GENERATE_CLIENT_ADDRESS_FILE, "Generate client address file"), item(ID_VIEW_RETRIEVE_PASSWORD, "Retrieve password"), separator(),
                   item(ID_VIEW_PROPERTIES, "Properties...")});
    case IDR_POPUP_QUIL_GROUP:
    // An unknown id gets the same three entries as a QUILC group, so the result is never empty and
    // its first element can be read.
    default:
      return {Common()};
  }
}
