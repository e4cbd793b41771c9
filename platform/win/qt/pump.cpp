// The user-interface thread's queue drained from Qt's event loop.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>

#include "platform/win/object.h"
#include "platform/win/qt.h"

namespace nbx::win::qt {
namespace {

// One kPumpEvent per posted message; kSentEvent serves sent messages and timer changes only.
const QEvent::Type kPumpEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kSentEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class Pump : public QObject, public LoopHook {
 public:
  Pump() {
    dispatcher_ = QAbstractEventDispatcher::instance(QThread::currentThread());
    timers_.setSingleShot(true);
    QObject::connect(&timers_, &QTimer::timeout, this, [this] { timerDue(); });
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
  }

  // Any thread, library lock held: one Qt event per arrival keeps the order with Qt's own events.
  void arrived(bool posted) override {
    woken_ = true;
    QCoreApplication::postEvent(this, new QEvent(posted ? kPumpEvent : kSentEvent));
  }

  void wake() override {
    woken_ = true;
    if (dispatcher_) dispatcher_->wakeUp();
  }

  // The GUI thread, inside a wait: Qt's events run; queued messages are left to the waiting caller.
  void runUntil(Clock::time_point until) override {
    ++inWait_;
    while (!woken_ && Clock::now() < until) {
      if (until != Clock::time_point::max()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count() + 1;
        deadline_.start(static_cast<int>(std::min<long long>(left, 1 << 30)));
      }
      if (dispatcher_)
        dispatcher_->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      else
        QThread::msleep(1);
    }
    deadline_.stop();
    woken_ = false;
    --inWait_;
    if (inWait_ == 0) {
      // Messages whose Qt event came while waiting get one again.
      for (; deferred_ > 0; --deferred_) QCoreApplication::postEvent(this, new QEvent(kPumpEvent));
      if (sentDeferred_) QCoreApplication::postEvent(this, new QEvent(kSentEvent));
      sentDeferred_ = false;
    }
  }

  bool event(QEvent* e) override {
    if (e->type() == kSentEvent) {
      // Inside a wait the waiting caller serves them.
      if (inWait_ == 0)
        handleSentMessages();
      else
        sentDeferred_ = true;
      armTimers();
      return true;
    }
    if (e->type() != kPumpEvent) return QObject::event(e);
    if (inWait_ > 0) {
      ++deferred_;
      return true;
    }
    dispatchOne(0, 0);
    armTimers();
    return true;
  }

 private:
  void dispatchOne(UINT mn, UINT mx) {
    MSG msg;
    if (!PeekMessage(&msg, nullptr, mn, mx, PM_REMOVE)) return;
    if (msg.message == WM_QUIT) {
      QCoreApplication::exit(static_cast<int>(msg.wParam));
      return;
    }
    CurrentThread()->HandleMessage(msg);
  }

  void armTimers() {
    auto next = nextTimerDue();
    if (!next) {
      timers_.stop();
      return;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now()).count();
    timers_.start(static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
  }

  void timerDue() {
    if (inWait_ > 0) {
      woken_ = true;
      return;
    }
    dispatchOne(WM_TIMER, WM_TIMER);
    armTimers();
  }

  QAbstractEventDispatcher* dispatcher_ = nullptr;
  QTimer timers_;
  QTimer deadline_;
  std::atomic<bool> woken_{false};
  int inWait_ = 0;
  int deferred_ = 0;
  bool sentDeferred_ = false;
};

Pump* thePump = nullptr;

}  // namespace

void attach() {
  if (thePump) return;
  thePump = new Pump;
  setLoopHook(thePump);
  SetUiThreadId(GetCurrentThreadId());
  // What arrived before the attachment.
  for (std::size_t i = 0, n = postedCount(); i < n; ++i)
    QCoreApplication::postEvent(thePump, new QEvent(kPumpEvent));
}

void detach() {
  if (!thePump) return;
  SetUiThreadId(0);
  setLoopHook(nullptr);
  delete thePump;
  thePump = nullptr;
}

}  // namespace nbx::win::qt
