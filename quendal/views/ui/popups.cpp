// The views' popup menus: one template per menu id, its first popup the menu shown.
#include "views/treeview.h"
#include "views/viewids.h"

using nbx::ui::item;
using nbx::ui::MenuItem;
using nbx::ui::popup;
using nbx::ui::separator;

namespace {

// The certificate configuration file has no command here: its item takes an id that no handler
// answers (it stays disabled), never a command id of another item.
constexpr unsigned kIdPkcs12ConfigurationFile = 33390;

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

MenuItem Common() {
  return popup("", {item(ID_VIEW_PROPERTIES, "Properties..."), item(ID_VIEW_RENAME, "Rename\tF2"),
                    item(ID_VIEW_REMOVE, "Remove...")});
}

std::vector<MenuItem> Menu(std::vector<MenuItem> items) { return {popup("", std::move(items))}; }

}  // namespace

std::vector<MenuItem> DefaultPopupMenu(unsigned id) {
  switch (id) {
    case IDR_POPUP_INTERNET:
      return Menu({CreateMenu(), separator(), item(ID_VIEW_REMOVE_ALL_SYSTEMS, "Remove all systems..."),
                   item(ID_VIEW_REMOVE_ALL_DEVICES, "Remove all devices..."), separator(),
                   item(ID_VIEW_FIND, "Find...\tCtrl+F")});
    case IDR_POPUP_DEVICE:
      return Menu({CreateMenu(), separator(), item(ID_VIEW_PROPERTIES, "Properties..."), item(ID_VIEW_RENAME, "Rename\tF2"),
                   item(ID_VIEW_REMOVE, "Remove..."), separator(), item(33197, "Update front end"),
                   item(32895, "Generate smart card"), item(33106, "Send CIK"), item(33125, "Send CIK && Register"),
                   item(33112, "Register device"), item(33090, "Change base key..."), item(33093, "Register"),
                   separator(), item(33138, "Define routes..."), item(33139, "Apply routes..."), separator(),
                   item(33340, "Certificates..."), item(33322, "CRL..."), item(33326, "OCSP..."),
                   item(33353, "External configuration..."), item(33352, "Update external configuration"),
                   separator(33344), item(33362, "Upgrade device profile..."), separator(33357), separator(33355),
                   separator(), popup("Upgrade", {item(33257, "Generate request file")}), separator(33274),
                   item(33273, "Display audit anomalies...")});
    case IDR_POPUP_DOMAIN:
      return Menu({item(ID_VIEW_NEW_DOMAIN, "Create Security Domain"),
                   popup("Security policy", {item(33027, "Cipher"), item(33028, "Authenticate")}), separator(),
                   item(ID_VIEW_PROPERTIES, "Properties..."), item(ID_VIEW_RENAME, "Rename\tF2"),
                   item(ID_VIEW_REMOVE, "Remove...")});
    case IDR_POPUP_MANAGER:
      return Menu({item(ID_VIEW_NEW_DOMAIN, "Create Security Domain"), separator(),
                   item(ID_VIEW_PROPERTIES, "Properties..."), item(ID_VIEW_RENAME, "Rename\tF2")});
    case IDR_POPUP_SYSTEM:
      return Menu({popup("Minimal security", {item(33034, "Cipher"), item(33035, "Authenticate")}), separator(),
                   item(ID_VIEW_PROPERTIES, "Properties..."), item(ID_VIEW_RENAME, "Rename\tF2"),
                   item(ID_VIEW_REMOVE, "Remove..."), item(ID_VIEW_REMOVE_ALL, "Remove all...")});
    case IDR_POPUP_CLIENT_GROUP:
      return Menu({item(ID_VIEW_NEW_CLIENT, "Create Client..."), separator(), item(ID_VIEW_PROPERTIES, "Properties..."),
                   item(ID_VIEW_RENAME, "Rename\tF2"), separator(), item(ID_VIEW_REMOVE, "Remove..."),
                   item(32962, "Retrieve clients passwords"), item(33146, "Migrate from 3.02.xx...")});
    case IDR_POPUP_CLIENT:
    case IDR_POPUP_DOMAIN_CLIENT:
      return Menu({item(ID_VIEW_RENAME, "Rename\tF2"), item(ID_VIEW_REMOVE, "Remove..."), separator(),
                   item(32954, "Generate configuration smart card"), item(32952, "Generate configuration file"),
                   popup("Generate configuration file with certificate", {item(kIdPkcs12ConfigurationFile, "PKCS#12 file...")}),
                   item(33124, "Generate configuration Veldmark WDX"), item(32963, "Generate server list file"),
                   item(33136, "Generate client address file"), item(32953, "Retrieve password"), separator(),
                   item(ID_VIEW_PROPERTIES, "Properties...")});
    case IDR_POPUP_QUIL_GROUP:
    default:
      return {Common()};
  }
}
