// Card operations that wait for the operator at the safe pad, each on a worker thread of its own
// while the calling thread waits (through the tools library, which keeps the user interface alive).
#include <atomic>
#include <optional>
#include <thread>

#include "kelvet/pkcscontext.h"
#include "platform/tools/tools.h"
#include "rq7300tools/notices.h"
#include "rq7300tools/rq7300tools.h"
#include "rq_internal.h"

namespace {

// Shows the notice for the life of the object (nothing without the dialogs part).
class Notice {
 public:
  // The close function is taken together with the open one, so the destructor needs no second look
  // at the installed notices. Without installed notices both members stay null.
  Notice(int templateId, unsigned textId, QWidget* parent, const std::string& title) {
    if (const RQ7300Notices* n = GetRQ7300Notices(); n && n->openWait) {
      close_ = n->closeWait;
      wait_ = n->openWait(templateId, textId, parent, title);
    }
  }
  // A null `wait_` means nothing was shown, so there is nothing to close.
  ~Notice() {
    if (wait_ && close_) close_(wait_);
  }
  // A copy would hold the same wait and close it a second time.
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;

 private:
  void* wait_ = nullptr;
  void (*close_)(void*) = nullptr;
};

// Runs `call` on its own thread and answers its result once the wait returns. The lambda refers to
// locals of this frame, so the frame has to outlive the worker. `call` must not throw: an
// exception leaving a thread function ends the program.
template <class F>
CK_RV RunOnWorker(F call) {
  std::atomic<bool> finished{false};
  CK_RV result = 0;
  std::thread worker([&] {
    result = call();
    // Set after `result`, so a waiter that sees true also sees the stored result.
    finished.store(true);
  });
  nbx::tools::WaitForThreadTermination(worker, finished);
  return result;
}

}  // namespace

// Answers 1 when the login succeeded and 0 otherwise, unlike the 0-for-success functions of the
// card tools. A missing context takes the same path as a card error, as
// CKR_FUNCTION_NOT_SUPPORTED.
int WaitForRQ7300UserLogin(QWidget* parent, const std::string& title, const std::string& login,
                           unsigned long slotId, int /*alreadyLoggedIn*/) {
  std::optional<Notice> notice;
  notice.emplace(IDD_RQ7300_USER_LOGIN, IDS_FOLLOW_SAFE_PAD, parent, title);
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  std::string copy = login;
  // The administrator is passed to the card as a null name. Any other login points into `copy`,
  // which lives until the worker is done.
  const char* card = login == GetAdministratorLogin() ? nullptr : copy.c_str();
  CK_RV rv = RunOnWorker([&]() -> CK_RV { return ctx ? ctx->RQ7300_UserLogin(slotId, card) : CKR_FUNCTION_NOT_SUPPORTED; });
  // Ends the notice before a message box can appear; on an early exit the optional's destructor
  // would end it.
  notice.reset();
  if (rv != CKR_OK) {
    rq::RqText::message(IDS_CARD_LOGIN_FAILED, nbx::ui::kMbOk | nbx::ui::kMbIconError, {rq::Hex(rv)});
    return 0;
  }
  return 1;
}

// Same course as the user login, but success is also confirmed to the operator. It answers whether
// the card was made; recording that in the user's `m_userCard` is left to the caller.
bool CreateRQ7300UserCard(QWidget* parent, const std::string& title, const std::string& login,
                          unsigned long slotId) {
  std::optional<Notice> notice;
  notice.emplace(IDD_RQ7300_USER_CARD, IDS_FOLLOW_SAFE_PAD_CARD, parent, title);
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  std::string copy = login;
  const char* card = login == GetAdministratorLogin() ? nullptr : copy.c_str();
  CK_RV rv = RunOnWorker(
      [&]() -> CK_RV { return ctx ? ctx->RQ7300_CreateUserAdminCard(slotId, card) : CKR_FUNCTION_NOT_SUPPORTED; });
  notice.reset();
  if (rv != CKR_OK) {
    rq::RqText::message(IDS_CREATE_CARD_FAILED, nbx::ui::kMbOk | nbx::ui::kMbIconError, {rq::Hex(rv)});
    return false;
  }
  rq::RqText::message(IDS_USER_CARD_CREATED, nbx::ui::kMbOk | nbx::ui::kMbIconInformation);
  return true;
}

bool WaitForRQ7300Login(QWidget* parent, const std::string& caption, unsigned long first, unsigned long second) {
  std::optional<Notice> notice;
  notice.emplace(IDD_RQ7300_LOGIN, IDS_FOLLOW_SAFE_PAD, parent, caption);
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  // The pad login takes the two numbers the other way round.
  CK_RV rv = RunOnWorker([&]() -> CK_RV { return ctx ? ctx->RQ7300_Login(second, first) : CKR_FUNCTION_NOT_SUPPORTED; });
  notice.reset();
  if (rv != CKR_OK) {
    rq::RqText::message(IDS_CARD_LOGIN_FAILED, nbx::ui::kMbOk | nbx::ui::kMbIconError, {rq::Hex(rv)});
    return false;
  }
  return true;
}
