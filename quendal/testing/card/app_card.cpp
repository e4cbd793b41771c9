/*
 * Brings a software token up to a working card on the application object and takes it down again.
 * Open runs in a fixed order: token, card layer, logged-in session, optional caller step, delegate
 * thread, manager key. The first step that reports failure is named in failure_ and ends the
 * opening, and Close releases what the application and layer hold.
 */
#include "app_card.h"

#include <utility>

#include "app/quendalapp.h"
#include "kelvet/comrequest.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/slotnumber.h"
#include "model/zephdevice.h"
#include "platform/base/appkeys.h"
#include "sending/delegatethread.h"

namespace nbx::test {

namespace win = nbx::win;

void MakeAppThreadObjects(CQuendalApp& app) {
  app.m_hThreadsMutex = win::CreateMutex(nullptr, 0, nullptr);
  // Manual-reset and unsignalled at the start.
  app.m_hIdleWaitEvent = win::CreateEvent(nullptr, 1, 0, nullptr);
  app.m_pDelegateMutex = new CMutex;
}

bool AppCard::Fail(std::string step) {
  failure_ = std::move(step);
  return false;
}

bool AppCard::Open(CQuendalApp& app, const std::string& module, const std::function<bool()>& beforeThreads) {
  setCardModule(module);
  const bool lkc4 = module == "kavrik.dll";
  token_ = makeToken(lkc4 ? "NBX" : "NBX CARD");
  if (token_.label.empty()) return Fail("the token");
  if (!ComInit(0, 0, kAppMaker, kAppProduct, "\\Nbx.log", "\\Nbx.old.log", kAppLogKey, kAppSnmpKey, nullptr,
               module.c_str(), 0))
    return Fail("ComInit");
  // Set as soon as the layer is up, so Close shuts it down even when a later step fails.
  layerOpen_ = true;
  if (lkc4) {
    if (!CCryptoSession::GetQorvSlotNumber("NBX", slot_)) return Fail("the card's slot");
  } else {
    slot_ = 0;
  }
  session_ = new CCryptoSession(slot_);
  auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(token_.userPin.data()));
  CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(*session_, CKU_USER, pin, token_.userPin.size());
  const auto deleteSession = [](CCryptoSession* s) { delete s; };
  if (lkc4) {
    app.m_pQorvSession.reset(session_, deleteSession);
    app.m_nTokenStatusValue = 152;  // the card stand-in's level
  } else {
    app.m_pSlotSessions[slot_].reset(session_, deleteSession);
    app.m_nCryptoSlotCount = 1;
    SetCryptoSlotCount(1);
  }
  // The index is set before the delegate thread starts.
  SetMainCryptoSessionIndex(slot_);
  if (beforeThreads && !beforeThreads()) return Fail("the step before the threads");
  auto* thread = new CDelegateThread;
  if (!thread->CreateThread()) return Fail("the delegate thread");
  // The thread is asked to quit and given up to 10 seconds to end before its object is deleted.
  const auto stopThread = [](win::WinThread* t) {
    t->PostThreadMessage(win::WM_QUIT, 0, 0);
    win::WaitForSingleObject(t->m_hThread, 10000);
    delete t;
  };
  if (lkc4)
    app.m_pQorvDelegateThread.reset(thread, stopThread);
  else
    app.m_pSlotDelegateThreads[slot_].reset(thread, stopThread);
  const char id[] = "KNBX";
  // The length 4 leaves out the terminating null of the 5-byte array.
  CCryptoKey manager = session_->Key(CKeyProfile(KeyNbx, NoEnv, CBuffer(id, 4)).Generate());
  // An LKC4 card's key is filed under slot 0, whatever slot the label search found.
  app.SetSlotManagerKey(lkc4 ? 0 : slot_, manager.GetHandle());
  return true;
}

void AppCard::Close(CQuendalApp& app) {
  // Threads stop before the layer closes; the flag makes a second Close skip ComClose.
  app.StopDelegateThreads();
  if (layerOpen_) ComClose();
  layerOpen_ = false;
}

}  // namespace nbx::test
