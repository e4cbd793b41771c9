// A client's excluded flag as the group of its plane holds it.
#include "model/clients.h"

int CVpnClient::IsBlacklisted(int viewKind) const {
  const int kind = viewKind == 3 || viewKind == 4 ? 2 : viewKind == 1 || viewKind == 2 ? 1 : 0;
  CVpnClientGroup::List* groups = CVpnClientGroup::GetListOfKind(kind);
  if (!groups) return 0;
  for (CVpnClientGroup* g : *groups)
    if (g->GetName() == m_groupName) return g->IsBlackListed(this);
  return 0;
}
