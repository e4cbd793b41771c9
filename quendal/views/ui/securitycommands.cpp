// The security level submenus: a domain's security policy and a system's minimal security.
#include <cstring>
#include <string>
#include <vector>

#include "app/rights.h"
#include "document/document.h"
#include "journal/params.h"
#include "model/domain.h"
#include "model/objectparams.h"
#include "model/services.h"
#include "model/system.h"
#include "qjournal/writers.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "viewsupport.h"

namespace {

// Builds the two submenus that set a security level on the selected domain or system. The ids of a
// submenu run downwards from level 7, and each id gets a handler and a gate that have its level
// captured. The gates enable the levels the document allows and tick the current one. The handlers
// apply the level, refresh the views and mark the document modified; the domain handler also
// journals the values before and after.
constexpr std::uint16_t kTunnelAes = 7;
constexpr std::uint32_t kSoftwareUpdateRole = 16;

// The first id gives 7 and the third 7 - 2 = 5. A submenu may hold at most seven ids: level 0
// would make BitOf shift by -1, which is undefined.
std::uint16_t LevelOf(int id, int first) { return static_cast<std::uint16_t>(kTunnelAes - (id - first)); }
// Level 1 is bit 0x01 and level 7 is bit 0x40 of the allowed mask.
std::uint16_t BitOf(std::uint16_t level) { return static_cast<std::uint16_t>(1u << (level - 1)); }

}  // namespace

void CQuendalTreeView::RegisterSecurityCommands() {
  for (int id = ID_VIEW_DOMAIN_SECURITY_FIRST; id <= static_cast<int>(ID_VIEW_DOMAIN_SECURITY_LAST); ++id) {
    const std::uint16_t level = LevelOf(id, ID_VIEW_DOMAIN_SECURITY_FIRST);
    OnCommandWithGate(id, [this, level] { OnDomainSecurityPolicy(level); }, [this, level](nbx::ui::CmdUI& ui) {
      if (!IsConfigurationLoaded()) {
        ui.Enable(false);
        return;
      }
      HTreeItem h = GetSelectedItem();
      auto* domain = dynamic_cast<CVpnDomain*>(GetItemObject(h));
      if (!domain) return;
      const std::uint16_t allowed = m_pDocument->GetAllowedSecurityTypes(GetXelTreeItem(h), 0);
      bool on = (allowed & BitOf(level)) != 0;
      // In full IPsec DR mode the levels below 7 stay open just to a domain whose role equals 16
      // exactly; a role combining 16 with other bits does not pass.
      if (level != kTunnelAes) on = on && (!IsFullIPsecDRMode() || domain->GetRole() == kSoftwareUpdateRole);
      ui.SetCheck(domain->GetSecurityLevel() == level ? 1 : 0);
      ui.Enable(on && CheckCommandUIRight(static_cast<unsigned>(ui.m_nID)));
    });
  }
  for (int id = ID_VIEW_SYSTEM_SECURITY_FIRST; id <= static_cast<int>(ID_VIEW_SYSTEM_SECURITY_LAST); ++id) {
    const std::uint16_t level = LevelOf(id, ID_VIEW_SYSTEM_SECURITY_FIRST);
    OnCommandWithGate(id, [this, level] { OnSystemMinimalSecurity(level); }, [this, level](nbx::ui::CmdUI& ui) {
      if (!IsConfigurationLoaded() || !CheckCommandUIRight(static_cast<unsigned>(ui.m_nID))) {
        ui.Enable(false);
        return;
      }
      HTreeItem h = GetSelectedItem();
      auto* system = dynamic_cast<CVpnSystem*>(GetItemObject(h));
      if (!system) return;
      if (system->IsAnySystem()) {
        ui.Enable(false);
        return;
      }
      ui.Enable((m_pDocument->GetAllowedSecurityTypes(GetXelTreeItem(h), 0) & BitOf(level)) != 0);
      ui.SetCheck(system->GetMinimalSecurity() == level ? 1 : 0);
    });
  }
}

void CQuendalTreeView::OnDomainSecurityPolicy(std::uint16_t level) {
  auto* domain = dynamic_cast<CVpnDomain*>(GetSelectedItemObject());
  if (!domain || !m_pDocument) return;
  CParamsList before, after;
  // Has to be read before the level is set, since both lists are taken from the same domain
  // object.
  GetDomainJournalParams(domain, &before);
  m_pDocument->SetDomainSecurityType(domain, level);
  m_pDocument->UpdateAllViews(1);
  m_pDocument->SetModifiedFlag(1);
  GetDomainJournalParams(domain, &after);
  JournalModifyDomain(domain, &before, &after);
}

void CQuendalTreeView::OnSystemMinimalSecurity(std::uint16_t level) {
  auto* selected = dynamic_cast<CVpnSystem*>(GetSelectedItemObject());
  if (!selected || !m_pDocument || !selected->GetName()) return;
  // The name is copied because the loop edits the selected system too. The loop also walks a copy
  // of the system list, so edits cannot disturb the iteration.
  const std::string name = selected->GetName();
  // Every system of that name (each placement of the system) takes the level, as long as the
  // previous edit succeeded.
  if (CVpnSystem::List* list = CVpnSystem::GetList())
    for (CVpnSystem* s : std::vector<CVpnSystem*>(list->begin(), list->end()))
      if (s->GetName() && name == s->GetName()) {
        CVpnSystemParams record(s, CVpnObjectParams::kMinimalSecurity, nullptr, 0, 0, level);
        // Systems changed before a failure keep the new level, so the refresh and the modified
        // flag below still apply.
        if (!ApplyObjectParams(record)) break;
      }
  m_pDocument->UpdateAllViews(1);
  m_pDocument->SetModifiedFlag(1);
}
