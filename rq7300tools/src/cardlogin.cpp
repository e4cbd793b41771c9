// Card operations that wait for the operator at the safe pad, each on a worker thread of its own
// while the calling thread waits (through the tools library, which keeps the user interface alive).
#include <atomic>
#include <thread>

#include "kelvet/pkcscontext.h"
#include "platform/tools/tools.h"
#include "rq7300tools/rq7300tools.h"
#include "rq_internal.h"

namespace {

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

int WaitForRQ7300UserLogin(QWidget* /*parent*/, const std::string& /*title*/, const std::string& login,
                           unsigned long slotId, int /*alreadyLoggedIn*/) {
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  std::string copy = login;
  const char* card = login == GetAdministratorLogin() ? nullptr : copy.c_str();
  CK_RV rv = RunOnWorker([&]() -> CK_RV { return ctx ? ctx->RQ7300_UserLogin(slotId, card) : CKR_FUNCTION_NOT_SUPPORTED; });
  if (rv != CKR_OK) {
    rq::Message(2, nbx::ui::kMbOk | nbx::ui::kMbIconError, {rq::Hex(rv)});
    return 0;
  }
  return 1;
}

bool CreateRQ7300UserCard(QWidget* /*parent*/, const std::string& /*title*/, const std::string& login,
                          unsigned long slotId) {
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  std::string copy = login;
  const char* card = login == GetAdministratorLogin() ? nullptr : copy.c_str();
  CK_RV rv = RunOnWorker(
      [&]() -> CK_RV { return ctx ? ctx->RQ7300_CreateUserAdminCard(slotId, card) : CKR_FUNCTION_NOT_SUPPORTED; });
  if (rv != CKR_OK) {
    rq::Message(40, nbx::ui::kMbOk | nbx::ui::kMbIconError, {rq::Hex(rv)});
    return false;
  }
  rq::Message(177, nbx::ui::kMbOk | nbx::ui::kMbIconInformation);
  return true;
}

bool WaitForRQ7300Login(QWidget* /*parent*/, const std::string& /*caption*/, unsigned long /*first*/,
                        unsigned long /*second*/) {
  // The card module's pad login of two numbers is not among the stand-in's extensions.
  CK_RV rv = RunOnWorker([]() -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
  rq::Message(2, nbx::ui::kMbOk | nbx::ui::kMbIconError, {rq::Hex(rv)});
  return false;
}
