/*
 * Drives Qt dialogs from tests: types into and clicks controls found by id, and runs scripts
 * against modal windows while the call that shows them is blocked. Because that call runs a nested
 * event loop, a 5 ms timer polls for the window and the test's script runs from inside that loop.
 * Once the scripts are used up, a window still open is closed so that the blocked call can return.
 */
#include "platform/testing/gui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "platform/ui/dialog.h"
#include "platform/ui/presenter.h"

namespace nbx::test {
namespace {

void cancel(QWidget* w) {
  if (auto* d = dynamic_cast<nbx::ui::Dialog*>(w))
    d->OnCommand(nbx::ui::kIdCancel);
  else
    w->close();
}

// Hands each modal window that comes up to `next(index)` (empty: none left), from the event loop.
// `closeLeftOpen`: a window still open after its script is cancelled even while scripts are left.
int drive(const std::function<int()>& show, const std::function<ModalScript(std::size_t)>& next, std::size_t& used,
          bool closeLeftOpen) {
  QPointer<QWidget> last;
  bool exhausted = false, lastDone = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    // With two scripts, the first window takes script 0 and may stay open while script 1 waits for
    // the next. After script 1, next(2) is empty, so exhausted is set and the next tick cancels
    // that window.
    if (w == last) {
      if (exhausted || (closeLeftOpen && lastDone)) cancel(w);
      return;
    }
    last = w;
    lastDone = false;
    ModalScript script = exhausted ? ModalScript() : next(used);
    if (!script) {
      exhausted = true;
      cancel(w);
      return;
    }
    ++used;
    QPointer<QWidget> target(w);
    // Running the script from its own timer lets poll keep ticking, so a window the script itself
    // opens gets its turn while the script is still blocked.
    QTimer::singleShot(0, w, [script, target, &exhausted, &lastDone, &last, &next, &used] {
      if (!target) return;
      script(target);
      if (!next(used)) exhausted = true;
      if (target == last) lastDone = true;
    });
  });
  poll.start();
  return show();
}

}  // namespace

void type(QWidget* root, int id, const std::string& text) {
  if (auto* p = findControl<QPlainTextEdit>(root, id)) return p->setPlainText(QString::fromStdString(text));
  if (auto* e = control<QLineEdit>(root, id)) e->setText(QString::fromStdString(text));
}

// Unlike type(), this sends key events, so the edit emits textEdited; selecting all first makes
// the first key replace the old text.
void keyIn(QWidget* root, int id, const std::string& text) {
  auto* e = control<QLineEdit>(root, id);
  if (!e) return;
  e->setFocus();
  e->selectAll();
  QTest::keyClicks(e, QString::fromStdString(text));
}

void click(QWidget* root, int id) {
  if (auto* b = control<QAbstractButton>(root, id)) b->click();
}

// Returns before the click happens, so a script can finish even if the click opens another modal
// window.
void clickLater(QWidget* root, int id) {
  auto* b = control<QAbstractButton>(root, id);
  if (b) QTimer::singleShot(0, b, [b] { b->click(); });
}

int driveModals(const std::function<int()>& show, std::vector<ModalScript> scripts) {
  std::size_t used = 0;
  int r = drive(show, [&](std::size_t i) { return i < scripts.size() ? scripts[i] : ModalScript(); }, used, false);
  EXPECT_EQ(scripts.size(), used) << "not every dialog showed";
  return r;
}

void forEachModal(const std::function<void()>& show, const ModalScript& each) {
  std::size_t used = 0;
  drive([&] {
    show();
    return 0;
  }, [&](std::size_t) { return each; }, used, true);
}

int driveFirstModal(const std::function<int()>& show, const ModalScript& script) {
  bool done = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (done || !w || !w->isVisible()) return;
    done = true;
    poll.stop();
    QPointer<QWidget> target(w);
    QTimer::singleShot(0, w, [&script, target] {
      if (target) script(target);
      // Lets clicks queued by clickLater() act before the check for a window still open.
      QApplication::processEvents();
      if (target && target->isVisible()) cancel(target);
    });
  });
  poll.start();
  const int r = show();
  EXPECT_TRUE(done) << "no dialog showed";
  return r;
}

int runModal(nbx::ui::Dialog& d, const std::function<void()>& script) {
  bool done = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done || !d.isVisible()) return;
    done = true;
    poll.stop();
    script();
    QApplication::processEvents();
    if (d.isVisible()) d.EndDialog(-1);
  });
  poll.start();
  return d.DoModal();
}

}  // namespace nbx::test
