#include "sheetsdlg/otherpages.h"

#include "platform/ui/layout.h"
#include "sheets/resource.h"

CVpnDevicePropertyPage_Other_Parameters::CVpnDevicePropertyPage_Other_Parameters() : _CScrollDialog(IDD_JXB_OTHER_PAGE) {
  using namespace nbx::ui::layout;
  build(*this, "Other parameters", fixed(226, 127, {}));
}

CZephDevicePropertyPage_Other_Parameters::CZephDevicePropertyPage_Other_Parameters()
    : _CScrollDialog(IDD_ZEPH_OTHER_PAGE) {
  using namespace nbx::ui::layout;
  build(*this, "Other parameters", fixed(226, 127, {}));
}
