/*
 * Turns classes, their domains and their devices into the texts used by the class dialog and by
 * the log file. ClassColumnTexts and ClassDomainRows supply the columns and domain rows for both,
 * so screen and file agree. Names and owners are found by comparing a class's address and mask
 * with the objects of the model, in a fixed order where the first match wins. FormatClassListing
 * walks devices, then classes, then port lists and domains, and WriteClassListing stores the
 * result.
 */
#include "sendingdlg/classtexts.h"

#include <cstdio>
#include <fstream>

#include "dialogs_resource.h"
#include "model/classlist.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/tools/tools.h"

using namespace nbx::sendingdlg;

namespace {

std::string dotted(std::uint32_t a) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%03u.%03u.%03u.%03u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return buf;
}

CVpnSystem* systemOfRange(std::uint32_t address, std::uint32_t inverseMask) {
  if (CVpnSystem::List* systems = CVpnSystem::GetList())
    for (CVpnSystem* s : *systems)
      if (!s->IsAnySystem() && s->GetAddress() == address && ~s->GetRawMask() == inverseMask) return s;
  return nullptr;
}

// Names and levels of the domain numbers 1 to 3, at index number - 1; both tables must keep the
// same order.
const char* const kVirtualDomains[3] = {"VirtualForward", "VirtualSecureAdmin", "VirtualTransparentForward"};
const unsigned kVirtualLevels[3] = {1, 7, 1};
const char* const kUndefined = "Undefined...";

}  // namespace

std::string ClassActionText(const CVpnClass& c) {
  std::string s(1, GetSecurityLevelLetter(c.security));
  if (c.reserved) s += "+";
  return s;
}

// Every text is placed by its ClassColumn constant, which both the dialog and the listing use as
// index.
std::vector<std::string> ClassColumnTexts(const CVpnClass& c) {
  std::vector<std::string> t(ClassColumnCount);
  char buf[16];
  t[ClassColumnName] = ClassName(c);
  t[ClassColumnAddress] = dotted(c.address);
  t[ClassColumnMask] = dotted(~c.inverseMask);
  t[ClassColumnAction] = ClassActionText(c);
  t[ClassColumnChannel] = c.side == '2' ? "A/B" : std::string(1, c.side);
  t[ClassColumnGateway] = dotted(c.peerAddress);
  // At least four upper-case hexadecimal digits: 0x1F becomes "001F".
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c.spi));
  t[ClassColumnSpi] = buf;
  t[ClassColumnMtu] = std::to_string(c.mtu);
  t[ClassColumnCompress] = c.compress == 1 ? "yes" : "no";
  t[ClassColumnAllIp] = c.allProtocols == 1 ? "yes" : "no";
  t[ClassColumnPorts] = c.portMode ? "A" : "F";
  return t;
}

// The class's own object decides when there is one, even if its name is null, which gives an empty
// text. Otherwise the address is looked up from device addresses through systems to single
// managers.
std::string ClassName(const CVpnClass& c) {
  if (c.object) return c.object->GetName() ? c.object->GetName() : "";
  if (CZephDevice::List* devices = GetZephDeviceList())
    for (CZephDevice* d : *devices)
      if (d->GetAdminAddress() == c.address || d->GetAuditAddress() == c.address ||
          d->GetSupervisionAddress() == c.address)
        return d->GetName();
  // Address 0 with all inverse bits set covers the whole address space.
  if (c.address == 0 && c.inverseMask == 0xFFFFFFFFu) return SendingDialogText::text(IDS_CLASSES_ANY_SYSTEM);
  if (CVpnSystem* s = systemOfRange(c.address, c.inverseMask)) return s->GetName();
  // An inverse mask of 0 stands for a single address; a range is never named after a manager that
  // merely has the same start address.
  if (c.inverseMask == 0) {
    if (CVpnSubManager* m = CVpnSubManager::FindByAddress(c.address)) return m->GetName();
    if (CVpnYrt* y = CVpnYrt::FindByAddress(c.address)) return y->GetName();
    if (CVpnManager* root = GetRootManager(); root && root->GetAddress() == c.address) return root->GetName();
  }
  return {};
}

// Finds the object whose property sheet a double click opens, or null. The order differs from
// ClassName: the local manager's address leads to the root manager, and a device can also be found
// by its key objects.
CXelObject* ClassOwner(const CVpnClass& c) {
  if (c.object) return c.object;
  CVpnBaseManager* local = GetLocalManager(1);
  if (local && local->GetAddress() == c.address) return GetRootManager();
  if (CZephDevice* d = CZephDevice::FindByAddress(c.address)) return d;
  // A hit counts only if the class has at least one of the two; with both null the search goes on.
  if (CZephDevice* d = CZephDevice::FindByKeyObjects(c.kd, c.ka); d && (c.kd || c.ka)) return d;
  if (CVpnSystem* s = CVpnSystem::FindByAddress(c.address, ~c.inverseMask, 0)) return s;
  if (CVpnSubManager* m = CVpnSubManager::FindByAddress(c.address)) return m;
  return CVpnYrt::FindByAddress(c.address);
}

bool ClassInAllDomains(const CVpnClass& c) {
  for (std::uint32_t w : c.domains)
    if (w != 0xFFFFFFFFu) return false;
  return true;
}

// Lists the domains whose bits are set. The highest bit of word 0 is domain 1, so 0x20000000 in
// word 1 is bit 2 and gives 32 + 2 + 1 = 35. A full mask gives the single row "AllDomains".
std::vector<ClassDomainRow> ClassDomainRows(const CVpnClass& c) {
  std::vector<ClassDomainRow> rows;
  if (ClassInAllDomains(c)) {
    rows.push_back({"AllDomains", kUndefined, kUndefined, kUndefined});
    return rows;
  }
  for (int word = 0; word < CVpnClass::kDomainWords; ++word) {
    if (!c.domains[word]) continue;
    for (int bit = 0; bit < 32; ++bit) {
      if (!(c.domains[word] & (0x80000000u >> bit))) continue;
      const std::uint32_t number = 32u * static_cast<std::uint32_t>(word) + static_cast<std::uint32_t>(bit) + 1;
      if (number <= 3) {
        rows.push_back({kVirtualDomains[number - 1], GetDomainSecurityTypeName(kVirtualLevels[number - 1]), kUndefined,
                        kUndefined});
        continue;
      }
      CVpnDomain* d = CVpnDomain::FindByNumber(number);
      // A set bit without a matching domain in the model gives no row.
      if (!d) continue;
      ClassDomainRow r;
      r.name = d->GetName();
      r.security = GetDomainSecurityTypeName(d->GetSecurityLevel());
      r.type = RoleNamesOf(d->GetRole());
      r.structure = d->IsCentralized() ? "centralized" : "meshy";
      // A role domain takes image 1 whatever its structure; only the others are told apart by it.
      r.image = d->IsRoleDomain() ? 1 : d->IsCentralized() ? 44 : 45;
      r.colored = true;
      r.color = GetSecurityLevelColor(d->GetSecurityLevel());
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

// Splits "No class\t1 class\t%1 classes" at its first two tabs, here at 8 and 16, which makes the
// middle text 16 - 8 - 1 = 7 characters long. With fewer than two tabs the default texts are
// returned.
ClassCountTexts ClassCountTexts::FromStatic(const std::string& tabSeparated) {
  ClassCountTexts t;
  const std::size_t a = tabSeparated.find('\t');
  // Without the test, npos + 1 would wrap to 0 and the search would start over from the beginning.
  const std::size_t b = a == std::string::npos ? std::string::npos : tabSeparated.find('\t', a + 1);
  if (b == std::string::npos) return t;
  t.none = tabSeparated.substr(0, a);
  t.one = tabSeparated.substr(a + 1, b - a - 1);
  t.many = tabSeparated.substr(b + 1);
  return t;
}

std::string ClassCountTexts::Format(std::size_t n) const {
  if (n == 0) return none;
  if (n == 1) return one;
  std::string s = many;
  if (std::size_t p = s.find("%1"); p != std::string::npos) s.replace(p, 2, std::to_string(n));
  return s;
}

// The device name with its status. A needed update is combined with the other states, and
// transparent takes precedence over uninstalled. A new suffix must also go into
// ClassListDeviceSuffixes, or a typed name will not find the device.
std::string ClassListDeviceText(CVpnDevice* d) {
  std::string text = d->GetName();
  unsigned suffix = 0;
  if (d->IsUpdateNeededFirst()) {
    suffix = d->IsTransparent()    ? IDS_CLASSES_MODIFIED_TRANSPARENT
             : d->IsUninstalled() ? IDS_CLASSES_MODIFIED_UNINSTALLED
                                  : IDS_CLASSES_MODIFIED;
  } else if (d->IsTransparent()) {
    suffix = IDS_CLASSES_TRANSPARENT;
  } else if (d->IsUninstalled()) {
    suffix = IDS_CLASSES_UNINSTALLED;
  }
  if (suffix) text += " " + SendingDialogText::text(suffix);
  return text;
}

std::vector<std::string> ClassListDeviceSuffixes() {
  // The empty entry comes first so that an exact text wins over a suffixed one.
  std::vector<std::string> s{""};
  for (unsigned id : {IDS_CLASSES_UNINSTALLED, IDS_CLASSES_MODIFIED, IDS_CLASSES_MODIFIED_UNINSTALLED,
                      IDS_CLASSES_TRANSPARENT, IDS_CLASSES_MODIFIED_TRANSPARENT})
    s.push_back(" " + SendingDialogText::text(id));
  return s;
}

std::string FormatClassListing(CVpnClassList& list) {
  static const std::string kRule(33, '#');
  static const char* const kEol = "\r\n";
  // Uses the default count texts, not those read from the dialog's label, so the listing can be
  // made without a dialog.
  const ClassCountTexts counts;
  std::string out;
  out += kEol;
  out += "Total: " + counts.Format(list.GetTotalCount()) + kEol;
  list.ForEachKey([&](CVpnClassList::Key key) {
    auto* device = static_cast<CVpnDevice*>(const_cast<void*>(key));
    out += kEol + kRule + kEol + "\t" + ClassListDeviceText(device) + kEol + kRule + kEol;
    std::size_t n = 0;
    list.ForEachEntryOfKey(key, [&](CVpnClassList::Key, CVpnClass* c) {
      ++n;
      const std::vector<std::string> t = ClassColumnTexts(*c);
      out += t[ClassColumnName] + " " + t[ClassColumnAddress] + " | " + t[ClassColumnMask] + " Action: " +
             t[ClassColumnAction] + " Channel: " + t[ClassColumnChannel] + " Gateway: " + t[ClassColumnGateway] +
             " SPI: " + t[ClassColumnSpi] + " Mtu: " + t[ClassColumnMtu] + " Compress: " + t[ClassColumnCompress] +
             " All_IP_securization: " + t[ClassColumnAllIp] + " Ports: " + t[ClassColumnPorts] + " ";
      if (c->slot == 1) out += "- Version 1 only!";
      if (c->slot == 2) out += "- Version 2 only!";
      out += kEol;
      std::vector<std::string> names;
      list.GetClassPortGroups(c, names);
      for (const std::string& name : names) {
        // The conversion to std::string is needed because two character pointers cannot be added.
        out += std::string(kEol) + "\tPort list: " + name + kEol;
        list.ForEachPortGroup([&](const std::string& group, const CPortList& ports) {
          if (group != name) return 1;
          for (std::uint16_t p : ports.ports) out += "\t\t" + GetPortLabel(p) + kEol;
          return 0;
        });
      }
      out += kEol;
      for (const ClassDomainRow& r : ClassDomainRows(*c))
        out += "\tDomain: " + r.name + " (Security: " + r.security + ", Type: " + r.type + ", Structure: " +
               r.structure + ")" + kEol;
      return 1;
    });
    // This count is for the one device; the total of all devices stands at the top.
    out += kEol + counts.Format(n) + kEol;
    return 1;
  });
  return out;
}

bool WriteClassListing(CVpnClassList& list) {
  // The report folder's "VQlog\classes.log"; the system's report files are Windows-1252 text with
  // CR LF line ends.
  const std::string path = nbx::paths::join(nbx::tools::GetReportDirectory(), nbx::paths::fromSystem("VQlog\\classes.log"));
  // Binary mode keeps the CR LF already in the text from being translated again, and an earlier
  // listing is replaced.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // The stream does not create folders, so a missing VQlog folder also ends here with false.
  if (!file) return false;
  file << nbx::text::toAnsi(FormatClassListing(list));
  return static_cast<bool>(file);
}
