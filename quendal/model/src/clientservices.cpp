// The document's second lists of client groups and QUILC groups.
#include "model/clients.h"
#include "model/objectlist.h"
#include "model/services.h"

namespace {
struct SecondListTag {};
template <class L>
L* secondList(int kind) {
  return kind == 1 || kind == 2 ? &ProgramWideList<L, SecondListTag>(kind) : nullptr;
}
}  // namespace

CObjectList<CVpnClientGroup>* GetSecondClientGroupList(int kind) {
  return secondList<CObjectList<CVpnClientGroup>>(kind);
}
CObjectList<CVpnQuilGroup>* GetSecondQuilGroupList(int kind) { return secondList<CObjectList<CVpnQuilGroup>>(kind); }
