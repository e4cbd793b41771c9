// Card operations that wait for the operator at the safe pad, each on a worker thread of its own
// while the calling thread waits (through the tools library, which keeps the user interface alive).
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QVBoxLayout>

#include <atomic>
#include <optional>
#include <thread>

#include "kelvet/pkcscontext.h"
#include "platform/tools/tools.h"
#include "rq7300tools/rq7300tools.h"
#include "platform/ui/dialog.h"
#include "rq_internal.h"

// The modeless notices shown while a card operation waits at the safe pad.
class CRQ7300UserLoginDlg : public nbx::ui::Dialog {
 public:
  CRQ7300UserLoginDlg(int templateId, unsigned textId, QWidget* parent) : Dialog(templateId, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromStdString(rq::Text(textId)), this));
  }
  void OnCancel() override {}  // Escape does not close it
};
class CRQ7300UserCardDlg : public CRQ7300UserLoginDlg {
 public:
  explicit CRQ7300UserCardDlg(QWidget* parent) : CRQ7300UserLoginDlg(IDD_RQ7300_USER_CARD, IDS_FOLLOW_SAFE_PAD_CARD, parent) {}
};
using CRQ7300LoginDlg = CRQ7300UserLoginDlg;

namespace {

// While a worker waits at the safe pad the user-interface thread keeps its events moving.
void InstallPump() {
  static const bool installed = [] {
    nbx::tools::setEventPump([](int ms) {
      if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
    });
    return true;
  }();
  (void)installed;
}

// Shows the notice over a disabled owner for the life of the object.
class Notice {
 public:
  // Without a user interface (no QApplication) nothing is shown.
  template <class Make>
  Notice(Make make, QWidget* parent, const std::string& title) : parent_(parent) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    notice_ = make();
    InstallPump();
    notice_->Create(parent);
    notice_->SetWindowText(title);
    notice_->ShowWindow(true);
    if (parent_) {
      parent_->setEnabled(false);
      notice_->setEnabled(true);
    }
  }
  ~Notice() {
    if (!notice_) return;
    notice_->DestroyWindow();
    delete notice_;
    if (parent_) parent_->setEnabled(true);
  }
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;

 private:
  nbx::ui::Dialog* notice_ = nullptr;
  QWidget* parent_;
};

template <class F>
CK_RV RunOnWorker(F call) {
  std::atomic<bool> finished{false};
  CK_RV result = 0;
  std::thread worker([&] {
    result = call();
    finished.store(true);
  });
  nbx::tools::WaitForThreadTermination(worker, finished);
  return result;
}

}  // namespace

int WaitForRQ7300UserLogin(QWidget* parent, const std::string& title, const std::string& login,
                           unsigned long slotId, int /*alreadyLoggedIn*/) {
  std::optional<Notice> notice;
  notice.emplace([&] { return new CRQ7300UserLoginDlg(IDD_RQ7300_USER_LOGIN, IDS_FOLLOW_SAFE_PAD, parent); }, parent, title);
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  std::string copy = login;
  const char* card = login == GetAdministratorLogin() ? nullptr : copy.c_str();
  CK_RV rv = RunOnWorker([&]() -> CK_RV { return ctx ? ctx->RQ7300_UserLogin(slotId, card) : CKR_FUNCTION_NOT_SUPPORTED; });
  notice.reset();
  if (rv != CKR_OK) {
    rq::Message(IDS_CARD_LOGIN_FAILED, nbx::ui::kMbOk | nbx::ui::kMbIconError, {rq::Hex(rv)});
    return 0;
  }
  return 1;
}

bool CreateRQ7300UserCard(QWidget* parent, const std::string& title, const std::string& login,
                          unsigned long slotId) {
  std::optional<Notice> notice;
  notice.emplace([&] { return new CRQ7300UserCardDlg(parent); }, parent, title);
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  std::string copy = login;
  const char* card = login == GetAdministratorLogin() ? nullptr : copy.c_str();
  CK_RV rv = RunOnWorker(
      [&]() -> CK_RV { return ctx ? ctx->RQ7300_CreateUserAdminCard(slotId, card) : CKR_FUNCTION_NOT_SUPPORTED; });
  notice.reset();
  if (rv != CKR_OK) {
    rq::Message(IDS_CREATE_CARD_FAILED, nbx::ui::kMbOk | nbx::ui::kMbIconError, {rq::Hex(rv)});
    return false;
  }
  rq::Message(IDS_USER_CARD_CREATED, nbx::ui::kMbOk | nbx::ui::kMbIconInformation);
  return true;
}

bool WaitForRQ7300Login(QWidget* parent, const std::string& caption, unsigned long first, unsigned long second) {
  std::optional<Notice> notice;
  notice.emplace([&] { return new CRQ7300LoginDlg(IDD_RQ7300_LOGIN, IDS_FOLLOW_SAFE_PAD, parent); }, parent, caption);
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  // The pad login takes the two numbers the other way round.
  CK_RV rv = RunOnWorker([&]() -> CK_RV { return ctx ? ctx->RQ7300_Login(second, first) : CKR_FUNCTION_NOT_SUPPORTED; });
  notice.reset();
  if (rv != CKR_OK) {
    rq::Message(IDS_CARD_LOGIN_FAILED, nbx::ui::kMbOk | nbx::ui::kMbIconError, {rq::Hex(rv)});
    return false;
  }
  return true;
}
