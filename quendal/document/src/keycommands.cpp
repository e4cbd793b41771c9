// The distribution of the device and client group keys over the card slots.
#include "app/accessors.h"
#include "app/helpers.h"
#include "app/resource.h"
#include "document/document.h"
#include "document/host.h"
#include "platform/ui/presenter.h"

void CQuendalDocument::OnFileBalanceKeysOnHsms() {
  if (MessageBoxId(IDS_LONG_OPERATION_KEY_LOSS, nbx::ui::kMbYesNo | nbx::ui::kMbIconWarning) != nbx::ui::kIdYes) return;
  SetBackgroundOperation(kKeyDistributionFlag, 1);
  GetDocumentServices().SetWaitCursor(true);
  DocumentHost().RunKeyDistribution();
  GetDocumentServices().SetWaitCursor(false);
  SetModifiedFlag(1);
  SetBackgroundOperation(kKeyDistributionFlag, 0);
}
