// What the clients ask of the application and the document: the client-password key, the main
// frame's active view, the document's second lists of groups.
#include "kelvet/cryptosession.h"
#include "model/clients.h"
#include "model/objectlist.h"
#include "model/services.h"

namespace {
unsigned long g_clientPasswordKey = 0;
std::function<void(int)> g_setActiveView;

struct SecondListTag {};
template <class L>
L* secondList(int kind) {
  return kind == 1 || kind == 2 ? &ProgramWideList<L, SecondListTag>(kind) : nullptr;
}
}  // namespace

void GetClientPasswordKey(CCryptoKey& key) { key = CCryptoKey(g_clientPasswordKey); }
void SetClientPasswordKey(unsigned long handle) { g_clientPasswordKey = handle; }

void SetMainFrameActiveView(int viewKind) {
  if (g_setActiveView)
    g_setActiveView(viewKind);
  else
    GetQuendalApp().activeViewKind = viewKind;
}
void SetActiveViewHandler(std::function<void(int)> handler) { g_setActiveView = std::move(handler); }

CObjectList<CVpnClientGroup>* GetSecondClientGroupList(int kind) {
  return secondList<CObjectList<CVpnClientGroup>>(kind);
}
CObjectList<CVpnQuilGroup>* GetSecondQuilGroupList(int kind) { return secondList<CObjectList<CVpnQuilGroup>>(kind); }
