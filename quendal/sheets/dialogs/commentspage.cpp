/*
 * Provides the comments page that the object sheets share, a multi-line box bound to m_comments,
 * which the owning sheet fills beforehand and reads back when it applies.
 */
#include "sheetsdlg/commentspage.h"

#include "platform/ui/layout.h"
#include "sheets/resource.h"

CVpnObjectPropertyPage_Comments::CVpnObjectPropertyPage_Comments() : _CScrollDialog(IDD_COMMENTS_PAGE) {
  using namespace nbx::ui::layout;
  build(*this, "Comments",
        fixed(212, 110,
              {icon(IDC_COMMENTS_ICON, "information").at(7, 7, 20, 20),
               label(IDC_COMMENTS_TITLE, "Specify your comments").at(37, 9, 168, 16),
               edit(IDC_COMMENTS_TEXT, kMultiLine).at(7, 33, 198, 69)}));
  // Sheets rely on this mark to know that the comments were edited.
  on(IDC_COMMENTS_TEXT, nbx::ui::kEnChange, [this] { SetModified(true); });
}

void CVpnObjectPropertyPage_Comments::DoDataExchange(nbx::ui::DataExchange& dx) {
  _CScrollDialog::DoDataExchange(dx);
  nbx::ui::DDX_Text(dx, IDC_COMMENTS_TEXT, m_comments);
}
