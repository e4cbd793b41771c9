/*
 * Exercises the Qt presenter with real windows: message boxes, the secret prompt and file dialogs,
 * plus the wait and system cursors. A modal call blocks until its window closes, so a test first
 * queues its reaction with onModal() and then makes the call; the timer fires inside the window's
 * own event loop and presses a button there. The fixture's PresenterScope puts the Qt presenter in
 * use for the length of a test. Two tests ask from a worker thread, which gets its answer only
 * while the user-interface thread keeps processing events.
 */
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/testing/fixture.h"
#include "platform/ui/cursor.h"
#include "platform/ui/fit.h"
#include "platform/ui/qt_presenter.h"
#include "platform/ui/strings.h"
#include "platform/ui/ui_thread.h"
#include "platform/win/win.h"

using namespace nbx::ui;

namespace {

// Runs `act` on the first modal window that shows up (polled from the event loop).
void onModal(std::function<void(QWidget*)> act) {
  // On the heap because it outlives this call. It is stopped before `act` runs, so events
  // processed inside `act` cannot trigger it again, and it serves one window only: a second box
  // needs a second onModal(). deleteLater() is used since the timer is still delivering its own
  // signal.
  auto timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(w);
  });
  timer->start();
}

// Buttons carry their answer id in decimal as object name, so kIdNo, 7, is found as "7".
void click(QWidget* box, int answer) {
  auto b = box->findChild<QPushButton*>(QString::number(answer));
  ASSERT_NE(b, nullptr) << answer;
  b->click();
}

std::vector<int> answersOf(QMessageBox* box) {
  std::vector<int> out;
  for (QAbstractButton* b : box->buttons()) out.push_back(b->objectName().toInt());
  // The order of buttons() is not part of the check, so the ids are sorted to match the ascending
  // lists in the cases.
  std::sort(out.begin(), out.end());
  return out;
}

struct QtPresenterTest : ::testing::Test {
  QtPresenter qt;
  // Declared after the presenter it refers to, so it ends first.
  PresenterScope scope{qt};
};

TEST_F(QtPresenterTest, StyleBitsGiveButtonsIconAndDefault) {
  // Style values are sums of button set, icon and default position. 36 is 32 + 4, a question icon
  // with answers 6 and 7; 260 is 256 + 4, the same answers with the second, 7, as default. Escape
  // has a button only where there is a cancel answer or a lone OK.
  struct Case {
    unsigned style;
    std::vector<int> answers;
    QMessageBox::Icon icon;
    int defaultAnswer;
    int escapeAnswer;  // 0: none
  } cases[] = {
      {0, {1}, QMessageBox::NoIcon, 1, 1},        {16, {1}, QMessageBox::Critical, 1, 1},
      {48, {1}, QMessageBox::Warning, 1, 1},      {64, {1}, QMessageBox::Information, 1, 1},
      {1, {1, 2}, QMessageBox::NoIcon, 1, 2},     {2, {3, 4, 5}, QMessageBox::NoIcon, 3, 0},
      {3, {2, 6, 7}, QMessageBox::NoIcon, 6, 2},  {36, {6, 7}, QMessageBox::Question, 6, 0},
      {52, {6, 7}, QMessageBox::Warning, 6, 0},   {260, {6, 7}, QMessageBox::NoIcon, 7, 0},
      {0x205, {2, 4}, QMessageBox::NoIcon, 4, 2},  // third default on two buttons: the first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    MessageRequest r;
    r.text = "t";
    r.style = c.style;
    std::unique_ptr<QMessageBox> box(buildMessageBox(r, nullptr));
    EXPECT_EQ(answersOf(box.get()), c.answers);
    EXPECT_EQ(box->icon(), c.icon);
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->objectName().toInt(), c.defaultAnswer);
    // A missing escape button is mapped to 0, the value the table uses for none.
    EXPECT_EQ(box->escapeButton() ? box->escapeButton()->objectName().toInt() : 0, c.escapeAnswer);
  }
}

// A short message under a long caption: the box is as wide as its title bar needs.
TEST_F(QtPresenterTest, ABoxIsWideEnoughForItsWholeCaption) {
  MessageRequest r;
  r.text = "Saved.";
  r.caption = "Veldmark Domain Manager";
  std::unique_ptr<QMessageBox> box(buildMessageBox(r, nullptr));
  box->show();
  // Lets the show take effect before the width is measured.
  QApplication::processEvents();
  EXPECT_GE(box->width(), TitleBarWidth(box.get(), box->windowTitle()));
  box->hide();
}

TEST_F(QtPresenterTest, MessageBoxByIdAnswersTheButtonPressed) {
  registerStrings("uitest", {{638, "Devices must be updated in %1."}});
  ResourceScope res("uitest");
  setApplicationTitle("Console");
  QString caption, text;
  onModal([&](QWidget* w) {
    caption = w->windowTitle();
    text = static_cast<QMessageBox*>(w)->text();
    click(w, kIdNo);
  });
  // 260 is a yes/no box with No as default; the pressed button's id comes back as the result.
  EXPECT_EQ(messageBoxId(638, 260, {"domains"}), kIdNo);
  EXPECT_EQ(caption, "Console");
  EXPECT_EQ(text, "Devices must be updated in domains.");
  // The title is shared by the whole process, so it is set back for later tests.
  setApplicationTitle("nbx");
}

TEST_F(QtPresenterTest, TheOwnerGivenIsTheParentOfTheBox) {
  QWidget owner;
  owner.show();
  QWidget* parent = nullptr;
  onModal([&](QWidget* w) {
    parent = w->parentWidget();
    click(w, kIdOk);
  });
  EXPECT_EQ(messageBox("owned", kMbOk, "", ownerHandle(&owner)), kIdOk);
  EXPECT_EQ(parent, &owner);
  EXPECT_EQ(ownerWidget(0x1234), nullptr);  // no such widget: the active window is used
}

TEST_F(QtPresenterTest, EscapeAnswersCancelAndIsIgnoredWithoutCancel) {
  onModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  EXPECT_EQ(messageBox("q", kMbOkCancel), kIdCancel);
  bool stayed = false;
  // Tries both the key and closing the window, and notes whether the box survived. Pressing Yes
  // afterwards is what lets the call below return.
  onModal([&](QWidget* w) {
    QTest::keyClick(w, Qt::Key_Escape);
    w->close();
    stayed = w->isVisible();
    click(w, kIdYes);
  });
  EXPECT_EQ(messageBox("q", kMbYesNo | kMbIconQuestion), kIdYes);
  EXPECT_TRUE(stayed);
}

TEST_F(QtPresenterTest, WorkerQuestionsAreAskedOnTheUserInterfaceThread) {
  std::atomic<int> answer{0};
  std::atomic<bool> boxOnUiThread{false};
  onModal([&](QWidget* w) {
    boxOnUiThread = QThread::currentThread() == qApp->thread() && w->thread() == qApp->thread();
    click(w, kIdRetry);
  });
  // The worker blocks in messageBox() until the box is answered on the main thread.
  std::thread worker([&] {
    EXPECT_FALSE(isUiThread());
    answer = messageBox("from worker", kMbRetryCancel);
  });
  // Pumps events so that the question can be shown here. Joining the worker before this would
  // block the very thread that has to answer it. 0 stands for no answer yet, as no button has that
  // id.
  EXPECT_TRUE(nbx::test::waitFor([&] {
    QApplication::processEvents();
    return answer.load() != 0;
  }));
  worker.join();
  EXPECT_EQ(answer.load(), kIdRetry);
  EXPECT_TRUE(boxOnUiThread);
}

// The user-interface thread in a pumping wait, a modal window opened there meanwhile: a worker's
// question is asked over it on that thread, and the worker gets the answer before it closes.
TEST_F(QtPresenterTest, WorkerQuestionsReachAModalWindowOpenDuringAPumpingWait) {
  namespace win = nbx::win;
  // The wait below only serves as a pumping wait on the user-interface thread, so that is checked
  // first.
  ASSERT_EQ(win::UiThreadId(), win::GetCurrentThreadId());
  win::HANDLE done = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);
  std::atomic<int> answer{0};
  bool boxOverDialog = false, answeredWhileOpen = false;
  std::thread worker;
  QDialog d;
  QTimer poll;  // answers the box even after the dialog, so that a fault ends the test
  // Unlike onModal(), this keeps polling, since it has two jobs: answer the box, then close the
  // dialog.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box && box->isVisible()) {
      boxOverDialog = d.isVisible() && box->thread() == qApp->thread();
      click(box, kIdRetry);
    }
    // The dialog is accepted only once the answer has reached the worker, so an Accepted result
    // proves that the worker was served while the dialog was open.
    if (answer.load() != 0 && d.isVisible()) d.accept();
  });
  poll.start(5);
  QTimer::singleShot(10, [&] {
    // If no answer arrives within five seconds, the dialog is rejected and the last expectation
    // fails instead of the test hanging.
    QTimer::singleShot(5000, &d, &QDialog::reject);
    // Started before exec(), whose nested loop then has to deliver the question.
    worker = std::thread([&] {
      answer = messageBox("from worker", kMbRetryCancel);
      win::SetEvent(done);
    });
    answeredWhileOpen = d.exec() == QDialog::Accepted;
  });
  win::DWORD r;
  do {
    // The 100 ms timeout keeps messages flowing even when none wakes the wait. The loop ends only
    // when the worker has set the event, which also means that the worker thread was started and
    // can be joined.
    r = win::MsgWaitForMultipleObjects(1, &done, win::FALSE, 100, win::QS_ALLINPUT);
    win::MSG m;
    while (win::PeekMessage(&m, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&m);
  } while (r != win::WAIT_OBJECT_0);
  worker.join();
  win::CloseHandle(done);
  EXPECT_EQ(answer.load(), kIdRetry);
  EXPECT_TRUE(boxOverDialog);
  EXPECT_TRUE(answeredWhileOpen);
}

TEST_F(QtPresenterTest, SecretPromptHidesAndForgetsWhatIsTyped) {
  QLineEdit* edit = nullptr;
  QLineEdit::EchoMode mode = QLineEdit::Normal;
  onModal([&](QWidget* w) {
    edit = w->findChild<QLineEdit*>("answer");
    ASSERT_NE(edit, nullptr);
    // Read while the prompt is open, as the edit belongs to its window.
    mode = edit->echoMode();
    QTest::keyClicks(edit, "1234");
    QTest::keyClick(edit, Qt::Key_Return);
  });
  PromptRequest r;
  r.kind = "pin";
  r.text = "Enter the PIN";
  r.secret = true;
  EXPECT_EQ(presenter().prompt(r), std::optional<std::string>("1234"));
  EXPECT_EQ(mode, QLineEdit::Password);

  onModal([](QWidget* w) { click(w, kIdCancel); });
  // Cancelling gives no value at all, which differs from an empty answer.
  EXPECT_EQ(presenter().prompt(r), std::nullopt);
}

TEST_F(QtPresenterTest, FileFiltersInTheWindowsForm) {
  // Label and pattern alternate between bars, and a double bar ends the list. A label that already
  // shows its pattern is kept as it is; "Archives" has none, so "*.mkb;*.mkfb" is added in
  // parentheses with spaces. Text without bars passes through unchanged.
  EXPECT_EQ(qtFileFilter("Topology (*.nbx)|*.nbx|All files (*.*)|*.*||"), "Topology (*.nbx);;All files (*.*)");
  EXPECT_EQ(qtFileFilter("Archives|*.mkb;*.mkfb||"), "Archives (*.mkb *.mkfb)");
  EXPECT_EQ(qtFileFilter("Text (*.txt)"), "Text (*.txt)");
}

TEST_F(QtPresenterTest, ChooseFileOpensAFileOfTheFolder) {
  nbx::test::TempHome home;
  std::string path = home.home() + "/net.nbx";
  // The temporary stream is closed at the end of the statement, so the file exists before the
  // dialog lists the folder.
  std::ofstream(path) << "x";
  onModal([](QWidget* w) {
    auto d = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(d, nullptr);
    d->selectFile("net.nbx");
    // accept() is protected in QFileDialog but public in QDialog; being virtual, it still runs the
    // file dialog's version.
    static_cast<QDialog*>(d)->accept();
  });
  FileRequest r;
  r.filter = "Topology (*.nbx)|*.nbx||";
  r.initialPath = home.home();
  EXPECT_EQ(presenter().chooseFile(r), std::optional<std::string>(path));

  onModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  EXPECT_EQ(presenter().chooseFile(r), std::nullopt);

  // Saving takes a name that does not exist yet.
  onModal([](QWidget* w) {
    auto d = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
    d->selectFile("copy.nbx");
    static_cast<QDialog*>(d)->accept();
  });
  // The same request is reused, so the folder still applies and the bare name "copy.nbx" comes
  // back as a full path inside it.
  r.save = true;
  EXPECT_EQ(presenter().chooseFile(r), std::optional<std::string>(home.home() + "/copy.nbx"));
}

TEST(CursorTest, WaitCursorForItsLifetimeAndSystemCursorsById) {
  {
    WaitCursor wait;
    // An assertion, because the next line dereferences the pointer.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  QWidget w;
  EXPECT_TRUE(setSystemCursor(&w, kIdcWait));
  EXPECT_EQ(systemCursorOf(&w), kIdcWait);
  // The result is false for the arrow, yet the cursor is set, as the next line shows.
  EXPECT_FALSE(setSystemCursor(&w, kIdcArrow));
  EXPECT_EQ(systemCursorOf(&w), kIdcArrow);
}

}  // namespace
