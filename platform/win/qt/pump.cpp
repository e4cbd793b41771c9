// The user-interface thread's queue drained from Qt's event loop.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/win/object.h"
#include "platform/win/qt.h"

namespace nbx::win::qt {
namespace {

// One kPumpEvent per posted message; kSentEvent serves sent messages and timer changes only.
const QEvent::Type kPumpEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kSentEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Inside a wait, the queue is left to the waiting caller. A modal loop that Qt's events open inside
// a wait (its loop level above the wait's) is a message loop of its own and drains the queue, as the
// pump does outside any wait.
class Pump : public QObject, public LoopHook {
 public:
  Pump() {
    dispatcher_ = QAbstractEventDispatcher::instance(QThread::currentThread());
    timers_.setSingleShot(true);
    QObject::connect(&timers_, &QTimer::timeout, this, [this] { timerDue(); });
    // What a wait left over goes to a loop that runs above it as soon as that loop would block.
    if (dispatcher_)
      QObject::connect(dispatcher_, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
        if (!inWait()) resume();
      });
  }

  // Any thread, library lock held: one Qt event per arrival keeps the order with Qt's own events.
  void arrived(bool posted) override {
    wakeWaits();
    QCoreApplication::postEvent(this, new QEvent(posted ? kPumpEvent : kSentEvent));
  }

  void wake() override {
    wakeWaits();
    if (dispatcher_) dispatcher_->wakeUp();
  }

  // The GUI thread, inside a wait: Qt's events run until this wait is woken or `until`.
  void runUntil(Clock::time_point until) override {
    Wait self;
    self.loopLevel = thread()->loopLevel();
    {
      std::lock_guard lk(m_);
      self.woken = pendingWake_;  // arrived since the caller last looked at its queue
      pendingWake_ = false;
      waits_.push_back(&self);
    }
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    while (!woken(self) && Clock::now() < until) {
      if (until != Clock::time_point::max()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count() + 1;
        deadline.start(static_cast<int>(std::min<long long>(left, 1 << 30)));
      }
      if (dispatcher_)
        dispatcher_->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      else
        QThread::msleep(1);
    }
    {
      std::lock_guard lk(m_);
      waits_.pop_back();
      pendingWake_ = false;  // the caller looks at its queue now
    }
    if (!inWait()) resume();
  }

  bool event(QEvent* e) override {
    if (e->type() == kSentEvent) {
      if (inWait())
        sentDeferred_ = true;
      else
        handleSentMessages();
      armTimers();
      return true;
    }
    if (e->type() != kPumpEvent) return QObject::event(e);
    if (inWait()) {
      ++deferred_;
      return true;
    }
    dispatchOne(0, 0);
    armTimers();
    return true;
  }

 private:
  struct Wait {
    int loopLevel = 0;
    bool woken = false;
  };

  void wakeWaits() {
    std::lock_guard lk(m_);
    pendingWake_ = true;
    for (Wait* w : waits_) w->woken = true;
  }

  bool woken(const Wait& w) {
    std::lock_guard lk(m_);
    return w.woken;
  }

  // True while the innermost wait itself runs Qt's events, no loop opened above it.
  bool inWait() {
    std::lock_guard lk(m_);
    return !waits_.empty() && thread()->loopLevel() <= waits_.back()->loopLevel;
  }

  // Messages whose Qt event came inside a wait get one again. A message the waiting code took from
  // the queue itself needs none: at most one event per message still queued.
  void resume() {
    deferred_ = std::min(deferred_, postedCount());
    for (; deferred_ > 0; --deferred_) QCoreApplication::postEvent(this, new QEvent(kPumpEvent));
    if (sentDeferred_) QCoreApplication::postEvent(this, new QEvent(kSentEvent));
    sentDeferred_ = false;
    if (timerDeferred_) armTimers();
    timerDeferred_ = false;
  }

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
    if (inWait()) {
      timerDeferred_ = true;
      wakeWaits();
      return;
    }
    dispatchOne(WM_TIMER, WM_TIMER);
    armTimers();
  }

  QAbstractEventDispatcher* dispatcher_ = nullptr;
  QTimer timers_;
  // Guards the waits' wake flags, set from any thread; the list itself changes on the GUI thread.
  std::mutex m_;
  std::vector<Wait*> waits_;  // innermost last
  bool pendingWake_ = false;
  // GUI thread only.
  std::size_t deferred_ = 0;
  bool sentDeferred_ = false;
  bool timerDeferred_ = false;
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
