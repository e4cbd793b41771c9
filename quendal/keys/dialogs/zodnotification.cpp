/*
 * Builds the windows that report the state of the ZOD key pools, with one layout for LKC2 and one
 * for LKC4. CreateZodNotificationDialog picks the layout and returns the window hidden; Present
 * then fills its controls and shows or hides it. The base class holds the list of control ids, and
 * texts are matched to it by position. Closing only hides the window, so the same object serves
 * later reports.
 */
#include "keys/dialogs/zodnotification.h"

#include <QCloseEvent>

#include "app/helpers.h"
#include "keys/resource.h"
#include "platform/ui/layout.h"

namespace layout = nbx::ui::layout;

namespace {

layout::Item PoolLine(const char* name, int id) {
  return layout::row({layout::label(name).grow(1), layout::edit(id, layout::kReadOnly).grow(2)});
}

// The ids must come in the order DES3, GENERIC_SECRET 16, AES, GENERIC_SECRET 32, because the rows
// take them by index.
layout::Item PoolGroup(const char* caption, const int (&ids)[4]) {
  return layout::group(caption, {PoolLine("DES3", ids[0]), PoolLine("GENERIC_SECRET 16", ids[1]),
                                 PoolLine("AES", ids[2]), PoolLine("GENERIC_SECRET 32", ids[3])});
}

constexpr int kLkc2Lines[4] = {IDC_ZOD_DES3, IDC_ZOD_GEN_SEC16, IDC_ZOD_AES, IDC_ZOD_GEN_SEC32};
constexpr int kSessionLines[4] = {IDC_ZOD_SESSION_DES3, IDC_ZOD_SESSION_GEN_SEC16, IDC_ZOD_SESSION_AES,
                                  IDC_ZOD_SESSION_GEN_SEC32};
constexpr int kTokenLines[4] = {IDC_ZOD_TOKEN_DES3, IDC_ZOD_TOKEN_GEN_SEC16, IDC_ZOD_TOKEN_AES,
                                IDC_ZOD_TOKEN_GEN_SEC32};

}  // namespace

// m_texts is sized from m_controls because the parameter has been moved from by then, so the class
// must declare m_controls first.
CZodNotificationDialogBase::CZodNotificationDialogBase(int templateId, QWidget* parent, std::vector<int> controls)
    : Dialog(templateId, parent), m_controls(std::move(controls)), m_texts(m_controls.size()) {
  // A caption, a system menu without Close, a minimize box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
}

bool CZodNotificationDialogBase::OnInitDialog() {
  Dialog::OnInitDialog();
  SetWindowText(AppTitle() + " : " + KeysText::text(IDS_ZOD_EVENT_NOTIFICATION));
  return true;
}

void CZodNotificationDialogBase::Present(const std::vector<std::string>& texts, bool show) {
  // Texts beyond the controls are dropped, and with fewer texts the remaining controls keep what
  // they showed: three texts on the five-control window leave the last two as they were.
  for (std::size_t i = 0; i < m_controls.size() && i < texts.size(); ++i) SetDlgItemText(m_controls[i], texts[i]);
  if (show) {
    showNormal();
    repaint();
    raise();
    activateWindow();
    setFocus();
  } else {
    hide();
  }
}

void CZodNotificationDialogBase::OnClose() { hide(); }

void CZodNotificationDialogBase::closeEvent(QCloseEvent* e) {
  // Ignoring the event keeps Qt from closing the window itself.
  e->ignore();
  hide();
}

void CZodNotificationDialogBase::showEvent(QShowEvent* e) {
  m_visible = true;
  Dialog::showEvent(e);
}

void CZodNotificationDialogBase::hideEvent(QHideEvent* e) {
  m_visible = false;
  Dialog::hideEvent(e);
}

CZodNotificationDialog::CZodNotificationDialog(QWidget* parent)
    : CZodNotificationDialogBase(IDD_ZOD_KEYS_STATUS, parent,
                                 {IDC_ZOD_CORRUPTED, IDC_ZOD_DES3, IDC_ZOD_GEN_SEC16, IDC_ZOD_AES, IDC_ZOD_GEN_SEC32}) {
  setObjectName("CZodNotificationDialog");
  layout::build(*this, "", layout::column({layout::label(IDC_ZOD_CORRUPTED, "", layout::kCenter),
                                           PoolGroup("ZOD keys status", kLkc2Lines)}));
  resize(420, 200);
}

// The texts run corrupted line, four session pools, four token pools, so texts[6] lands in
// IDC_ZOD_TOKEN_GEN_SEC16.
CZodNotificationDialogLKC4::CZodNotificationDialogLKC4(QWidget* parent)
    : CZodNotificationDialogBase(IDD_ZOD_KEYS_STATUS_LKC4, parent,
                                 {IDC_ZOD_CORRUPTED, kSessionLines[0], kSessionLines[1], kSessionLines[2],
                                  kSessionLines[3], kTokenLines[0], kTokenLines[1], kTokenLines[2], kTokenLines[3]}) {
  setObjectName("CZodNotificationDialogLKC4");
  layout::build(*this, "", layout::column({layout::label(IDC_ZOD_CORRUPTED, "", layout::kCenter),
                                           PoolGroup("Session ZOD keys status", kSessionLines),
                                           PoolGroup("Token ZOD keys status", kTokenLines)}));
  resize(420, 340);
}

CZodNotificationDialogBase* CreateZodNotificationDialog(QWidget* parent, bool lkc4) {
  CZodNotificationDialogBase* d =
      lkc4 ? static_cast<CZodNotificationDialogBase*>(new CZodNotificationDialogLKC4(nullptr))
           : static_cast<CZodNotificationDialogBase*>(new CZodNotificationDialog(nullptr));
  // The parent is handed over only here, the constructors having been given null. On failure the
  // caller gets null and has nothing to free.
  if (!d->Create(parent)) {
    delete d;
    return nullptr;
  }
  d->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
  d->hide();
  return d;
}
