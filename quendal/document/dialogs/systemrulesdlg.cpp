/*
 * Lists, for the system picked in a combo box, the security and compression of its traffic to
 * other systems, worked out from the classes in the registry. Opening the dialog fills the combo
 * box and selects the first entry, and each selection clears the list and recomputes the rules.
 * The computation finds the device above each topology placement of the source, pairs that
 * device's classes with those of the destination's device, and merges the results into one rule
 * per destination address. A source placement without a device takes a separate path through its
 * domains and all registry keys. Rows are written once the rules are complete.
 */
#include "docdialogs/systemrulesdlg.h"

#include <QComboBox>

#include <set>
#include <unordered_set>

#include "app/apphost.h"
#include "app/helpers.h"
#include "docdialogs/resource.h"
#include "model/classlist.h"
#include "model/services.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "platform/base/format.h"
#include "platform/ui/layout.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/presenter.h"
#include "quendaltask/tasksdialog.h"

namespace {

// A class of the system's range; the broadcast system stands for the classes of address 0.
bool ClassMatchesSystem(const CVpnSystem* system, const CVpnClass* c) {
  // The masks must agree in the broadcast case too: a class of address 0 matches 0xFFFFFFFF only
  // when both have the same inverse mask.
  if (system->GetInverseMask() != c->inverseMask) return false;
  return system->GetAddress() == c->address || (system->GetAddress() == 0xFFFFFFFFu && c->address == 0);
}

// Side '2' passes this test and the next one, so such a class can count for both ends of a path.
bool OnNetworkSide(const CVpnClass* c) { return c->side == 'B' || c->side == '2'; }
bool OnProtectedSide(const CVpnClass* c) { return c->side == 'A' || c->side == '2'; }

// The nearest device above the item; none at the top.
CVpnDevice* DeviceAboveItem(const CXelTreeItem* item) {
  // The walk starts at the parent, so an item that is itself a device does not find itself.
  for (CXelTreeItem* p = item->GetParent(); p; p = p->GetParent())
    if (auto* d = dynamic_cast<CVpnDevice*>(p->GetObject())) return d;
  return nullptr;
}

// The object's items under the root (none without a root).
std::vector<CXelTreeItem*> ItemsUnder(CXelObject* object, CXelTreeItem* root) {
  const std::vector<CXelTreeItem*>* items = root ? object->GetTreeItems(root) : nullptr;
  return items ? *items : std::vector<CXelTreeItem*>();
}

ClassEntries DeviceClasses(CVpnClassList* registry, const void* device) {
  ClassEntries out;
  // Collecting the classes first lets callers go through them several times, outside the
  // registry's own walk.
  registry->ForEachEntryOfKey(device, [&](CVpnClassList::Key, CVpnClass* c) {
    out.push_back(c);
    return 1;
  });
  return out;
}

// Rules keep the address as a signed number: 0xC0A80001 becomes -1062731775 and 0xFFFFFFFF becomes
// -1. Lookups compare the signed form, and the display casts it back.
std::int32_t AddressValue(const CVpnSystem* s) { return static_cast<std::int32_t>(s->GetAddress()); }

std::uint64_t RangeKey(std::uint32_t address, std::uint32_t inverseMask) {
  // The address is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // Address 0x0A000000 with inverse mask 0xFF gives 0x0A000000000000FF.
  return (static_cast<std::uint64_t>(address) << 32) | inverseMask;
}

}  // namespace

CSystemRulesDialog::CSystemRulesDialog(CVpnClassList* registry, QWidget* parent)
    : Dialog(IDD_SYSTEM_RULES, parent), m_registry(registry) {
  using namespace nbx::ui::layout;
  build(*this, "System security rules",
        column({
            row({label("Source:"), combo(IDC_SYSTEM_RULES_SOURCE).grow(1)}),
            report(IDC_SYSTEM_RULES_LIST, kNoSortHeader).grow(1),
            row({stretch(), button(nbx::ui::kIdOk, "Send", kDefault), button(nbx::ui::kIdCancel, "Close")}),
        }));
  // The controls can be looked up only after build has created them.
  m_list = item<nbx::ui::ListCtrl>(IDC_SYSTEM_RULES_LIST);
  m_combo = item<QComboBox>(IDC_SYSTEM_RULES_SOURCE);
  on(IDC_SYSTEM_RULES_SOURCE, nbx::ui::kCbnSelChange, [this] { OnSelectSystem(); });
  resize(nbx::ui::dluX(230), nbx::ui::dluY(180));
}

CSystemRulesDialog::~CSystemRulesDialog() = default;

bool CSystemRulesDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  // Columns are added only to a list that has none, so a second initialisation does not double
  // them.
  if (m_list->GetColumnCount() == 0) {
    m_list->InsertColumn(0, "Destination", nbx::ui::kLvcfmtLeft, 80);
    m_list->InsertColumn(1, "Address", nbx::ui::kLvcfmtLeft, 95);
    m_list->InsertColumn(2, "Security", nbx::ui::kLvcfmtLeft, 75);
    m_list->InsertColumn(3, "Compress", nbx::ui::kLvcfmtLeft, 61);
  }
  m_combo->clear();
  // The ranges that some device has a class for, read once.
  std::unordered_set<std::uint64_t> ranges;
  m_registry->ForEachEntry([&](CVpnClassList::Key, CVpnClass* c) {
    ranges.insert(RangeKey(c->address, c->inverseMask));
    return 1;
  });
  // The texts in the combo box, case-folded and sorted: an item that begins with a text, whatever
  // its case (as the combo box's string search finds it), is the first one not below it.
  std::set<QString> texts;
  if (CVpnSystem::List* systems = GetConfigSystemList()) {
    for (CVpnSystem* x : *systems) {
      // This repeats the test of ClassMatchesSystem on the collected ranges, including address 0
      // for the broadcast system; the two must change together.
      if (!ranges.count(RangeKey(x->GetAddress(), x->GetInverseMask())) &&
          !(x->GetAddress() == 0xFFFFFFFFu && ranges.count(RangeKey(0, x->GetInverseMask()))))
        continue;
      const std::string text = nbx::format("%s (%s)", x->GetName(), FormatIpAddress(x->GetAddress()).c_str());
      const QString folded = QString::fromStdString(text).toCaseFolded();
      auto next = texts.lower_bound(folded);
      if (next != texts.end() && next->startsWith(folded)) continue;
      texts.insert(folded);
      nbx::ui::addStringWithData(m_combo, text, reinterpret_cast<std::uintptr_t>(x));
    }
  }
  // With no entries the index is -1, and OnSelectSystem then returns without touching the list.
  m_combo->setCurrentIndex(m_combo->count() ? 0 : -1);
  OnSelectSystem();
  return true;
}

void CSystemRulesDialog::OnOK() { EndDialog(nbx::ui::kIdOk); }

void CSystemRulesDialog::OnCancel() {
  if (CQuendalTasksDialog* update = AppHost().TaskWindow(TaskWindowUpdate)) update->OnStop();
  EndDialog(nbx::ui::kIdCancel);
}

void CSystemRulesDialog::OnSelectSystem() {
  const int index = m_combo->currentIndex();
  if (index < 0) return;
  m_selected = reinterpret_cast<CVpnSystem*>(nbx::ui::itemData(m_combo, index));
  // Painting is held back while the rows are replaced.
  m_list->setUpdatesEnabled(false);
  m_list->DeleteAllItems();
  FillRules();
  m_list->setUpdatesEnabled(true);
}

CSystemRule* CSystemRulesDialog::FindRule(std::int32_t address) {
  for (auto& r : rules)
    if (r->value == address) return r.get();
  return nullptr;
}

ClassEntries& CSystemRulesDialog::ClassesOf(CVpnSystem* system) {
  // The index offered is the position a new entry would take; for a known system emplace ignores
  // it and returns the stored one. The returned reference holds only until another system is
  // added, because the vector may then reallocate.
  auto [it, added] = m_systemIndex.emplace(system, classesBySystem.size());
  if (added) classesBySystem.emplace_back(system, ClassEntries());
  return classesBySystem[it->second].second;
}

void CSystemRulesDialog::MergeRule(std::unique_ptr<CSystemRule> rule) {
  // Rules are matched by address alone, without the mask, and the first rule for an address keeps
  // its name and its row position.
  CSystemRule* found = FindRule(rule->value);
  if (!found) {
    rules.push_back(std::move(rule));
    return;
  }
  found->RaiseSecurity(rule->security);
  found->MergeCompress(rule->compress);
}

void CSystemRulesDialog::FillRules() {
  rules.clear();
  classesBySystem.clear();
  m_systemIndex.clear();
  m_selectedOnOwnDevice.clear();
  m_selectedOnDestinationDevice.clear();
  m_destinationOnOwnDevice.clear();
  m_destinationOnSelectedDevice.clear();
  CVpnSystem::List* systems = GetConfigSystemList();
  if (!m_selected || !systems) return;
  // The name is copied because m_selected is reassigned in the loop below. Matching by name lets
  // all systems of that name contribute to the same rules.
  const std::string selectedName = m_selected->GetName();
  CXelTreeItem* topology = GetTopologyViewRootItem();
  CXelTreeItem* domainView = GetDomainViewRootItem();
  const std::vector<CVpnSystem*> all(systems->begin(), systems->end());

  for (CVpnSystem* x2 : all) {
    if (selectedName != x2->GetName()) continue;
    m_selected = x2;
    for (CXelTreeItem* item : ItemsUnder(x2, topology)) {
      CVpnDevice* dx = DeviceAboveItem(item);
      m_selectedDevice = dx;
      if (dx) {
        const ClassEntries own = DeviceClasses(m_registry, dx);
        for (CVpnClass* c : own) {
          // Network-side classes of the source's device tell which systems it can reach;
          // protected-side ones matching the source describe its own end. A class of side '2' may
          // do both.
          if (OnNetworkSide(c))
            for (CVpnSystem* y : all)
              if (ClassMatchesSystem(y, c)) ClassesOf(y).push_back(c);
          if (OnProtectedSide(c) && ClassMatchesSystem(x2, c)) m_selectedOnOwnDevice.push_back(c);
        }
        // No system may be added to classesBySystem inside this loop, as that could invalidate the
        // references it holds.
        for (auto& [y, list] : classesBySystem) {
          m_destination = y;
          for (CXelTreeItem* j : ItemsUnder(y, topology)) {
            std::unique_ptr<CSystemRule> rule;
            if (CVpnDevice* dy = DeviceAboveItem(j)) {
              m_selectedOnDestinationDevice.clear();
              m_destinationOnOwnDevice.clear();
              m_destinationOnSelectedDevice.clear();
              for (CVpnClass* c : DeviceClasses(m_registry, dy)) {
                if (OnNetworkSide(c) && ClassMatchesSystem(x2, c)) m_selectedOnDestinationDevice.push_back(c);
                if (OnProtectedSide(c) && ClassMatchesSystem(y, c)) m_destinationOnOwnDevice.push_back(c);
              }
              // A destination behind a device needs classes at both ends: the source as seen from
              // that device, and the destination on its protected side. If either is missing, this
              // placement gives no rule.
              if (m_selectedOnDestinationDevice.empty() || m_destinationOnOwnDevice.empty()) continue;
              if (BuildTwoWaySystemRule(m_selectedOnOwnDevice, list, m_selectedOnDestinationDevice,
                                        m_destinationOnOwnDevice, rule, y->GetName(), AddressValue(y)))
                MergeRule(std::move(rule));
            } else {
              m_destinationOnSelectedDevice.clear();
              // Without a device above the destination, the rule rests on the source's device
              // alone. The classes are gathered again from that device, as the list in
              // classesBySystem may also hold those from earlier placements.
              for (CVpnClass* c : own)
                if (OnNetworkSide(c) && ClassMatchesSystem(y, c)) m_destinationOnSelectedDevice.push_back(c);
              if (BuildSystemRule(m_selectedOnOwnDevice, m_destinationOnSelectedDevice, rule, y->GetName(),
                                  AddressValue(y)))
                MergeRule(std::move(rule));
            }
          }
        }
        // A protected placement is finished here; what follows is for placements with no device
        // above them.
        continue;
      }

      // No device protects it: every system beside it in one of its domains is reached as forwarded.
      for (CXelTreeItem* placed : ItemsUnder(x2, domainView)) {
        CXelTreeItem* domainItem = placed->FindAncestorOfType(kTypeDomain, 0);
        if (!domainItem) continue;
        for (CXelTreeItem* child : domainItem->GetChildren()) {
          // Children that are not systems are passed over, as is the source itself.
          auto* z = dynamic_cast<CVpnSystem*>(child->GetObject());
          if (!z || z == x2) continue;
          // No class is involved here, so the values are set directly: security 1 and compression
          // 0, shown as "no". An existing rule is merged with them instead, so a destination found
          // in two domains keeps one row.
          if (CSystemRule* r = FindRule(AddressValue(z))) {
            r->RaiseSecurity(1);
            r->MergeCompress(0);
          } else {
            auto made = std::make_unique<CSystemRule>();
            made->name = z->GetName();
            made->value = AddressValue(z);
            made->security = 1;
            made->compress = 0;
            rules.push_back(std::move(made));
          }
        }
      }
      m_registry->ForEachKey([&](CVpnClassList::Key k) {
        m_selectedOnDestinationDevice.clear();
        m_destinationOnOwnDevice.clear();
        m_destinationOnSelectedDevice.clear();
        for (CVpnClass* c : DeviceClasses(m_registry, k)) {
          // The sides swap roles compared with the protected case: the destinations are now behind
          // the device, and the source must match one of its network-side classes.
          if (OnProtectedSide(c))
            for (CVpnSystem* y : all)
              if (ClassMatchesSystem(y, c)) ClassesOf(y).push_back(c);
          if (OnNetworkSide(c) && ClassMatchesSystem(x2, c)) m_selectedOnDestinationDevice.push_back(c);
        }
        // A device with no network-side class for the source adds no rule.
        if (m_selectedOnDestinationDevice.empty() || classesBySystem.empty()) return 1;
        for (auto& [y, list] : classesBySystem) {
          std::unique_ptr<CSystemRule> rule;
          if (BuildSystemRule(m_selectedOnDestinationDevice, list, rule, y->GetName(), AddressValue(y)))
            MergeRule(std::move(rule));
        }
        return 1;
      });
    }
  }
  ShowRules();
}

void CSystemRulesDialog::ShowRules() {
  // Rows follow the order in which the destinations first got a rule. Any compression value other
  // than 0 or 1 reads "unknown".
  for (const auto& r : rules) {
    const int row = m_list->InsertItem(m_list->GetItemCount(), r->name);
    m_list->SetItemText(row, 1, FormatIpAddress(static_cast<std::uint32_t>(r->value)));
    m_list->SetItemText(row, 2, GetSecurityTypeText(r->security));
    m_list->SetItemText(row, 3, r->compress == 0 ? "no" : r->compress == 1 ? "yes" : "unknown");
  }
}
