#include "sheets/search.h"

#include <algorithm>

#include "model/find.h"
#include "model/host.h"
#include "platform/base/address.h"

namespace {

constexpr int kTopologyViewKind = 1, kDomainViewKind = 2;

// The view the walk goes on with once it left `view`: the domain and topology views lead to each
// other, any other view to itself.
CSearchView* NextView(ModelHost& host, CSearchView* view) {
  const int kind = host.findKindOfView(view);
  if (kind != kTopologyViewKind && kind != kDomainViewKind) return view;
  CSearchView* other = host.findViewOfKind(kind == kTopologyViewKind ? kDomainViewKind : kTopologyViewKind);
  return other ? other : view;
}

}  // namespace

ESearchResult RunSearch(CSearchSettings& s, const CSearchQuery& q, CSearchView* view, CSearchItem start) {
  ModelHost& host = modelHost();
  const int direction = s.directionUp ? 1 : 0;
  const std::string text = s.byAddress ? FormatIpAddress(q.address, true) : s.bySerialNumber ? q.serialNumber : q.name;
  auto matches = [&](CSearchView* v, CSearchItem item) {
    if (s.byAddress) return MatchItemByAddress(item, v, q.address);
    CFindRequest r{item, v, text, s.matchCase, s.wholeName};
    return s.bySerialNumber ? MatchDeviceByText(r) : MatchItemByName(r);
  };
  // Leaving a view a third time (twice for a view that leads to itself) means the start item was
  // passed by: the walk has been over every item of both views.
  const int passages = NextView(host, view) == view ? 2 : 3;
  int left = 0;
  int matched = 0;
  CSearchItem current = start ? host.findWalk(view, start, direction) : nullptr;
  bool atStart = false;
  while (!matched) {
    if (!current) {
      if (++left >= passages) break;
      view = NextView(host, view);
      current = direction ? host.findLastControlItem(view) : host.findFirstControlItem(view);
      if (!current) continue;
    }
    matched = matches(view, current);
    s.lastText = text;
    if (current == start) {
      atStart = true;
      break;
    }
    current = host.findWalk(view, current, direction);
  }
  s.lastText = text;
  if (std::find(s.history.begin(), s.history.end(), text) == s.history.end()) s.history.push_back(text);
  if (!matched) return ESearchResult::NotFound;
  return atStart ? ESearchResult::OnlyStart : ESearchResult::Found;
}
