#pragma once
// Test support for dialogs and sheets in real widgets (offscreen): the controls found by their id,
// typing and clicking, and the modal dialogs that a call opens driven one after the other. A test
// program built with nbx_test(... GUI) gets the one QApplication main (platform/testing/gui_main.cpp).
//
//   int r = nbx::test::driveModals([&] { return dlg.DoModal(); }, {
//       [](QWidget* w) { nbx::test::type(w, IDC_PASSWORD, "secret"); nbx::test::clickLater(w, IDC_LOGIN); },
//       [](QWidget* w) { nbx::test::click(w, nbx::ui::kIdOk); },  // the dialog the login opened
//   });
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nbx::ui {
class Dialog;
}

namespace nbx::test {

// The control with this id inside `root` (nested dialogs and pages included); a test failure and
// nullptr when there is none.
template <class T = QWidget>
T* control(QWidget* root, int id) {
  T* w = root ? root->findChild<T*>(QString::number(id)) : nullptr;
  EXPECT_NE(w, nullptr) << "no control " << id;
  return w;
}

// The control or nullptr, without a failure.
template <class T = QWidget>
T* findControl(QWidget* root, int id) {
  return root ? root->findChild<T*>(QString::number(id)) : nullptr;
}

// Replaces an edit's (or a multi-line edit's) text as a program would.
void type(QWidget* root, int id, const std::string& text);
// Types into an edit as the operator does: focus, all selected, then the keys.
void keyIn(QWidget* root, int id, const std::string& text);
// Clicks a button now.
void click(QWidget* root, int id);
// Clicks a button once the current script has returned (a button that opens a further modal dialog).
void clickLater(QWidget* root, int id);

using ModalScript = std::function<void(QWidget*)>;

// Runs `show`; each modal window that comes up gets the next script, run from the event loop (so a
// script may open a further modal window itself). A window still open once the scripts are used up
// is cancelled (its Cancel command, else closed), as is any window beyond the scripts, so no test
// hangs. Fails the test when fewer windows came up than scripts were given. Returns show's result.
// A window that a script opens is this call's too (its next script, else cancelled), never a nested
// driveModals' own: to drive it from the script, drive the outer window with driveFirstModal.
int driveModals(const std::function<int()>& show, std::vector<ModalScript> scripts);
// Runs `show`; every modal window that comes up is handed to `each` once, then treated as above.
void forEachModal(const std::function<void()>& show, const ModalScript& each);
// Runs `show`; the first modal window that comes up gets `script`, which drives the windows it opens
// itself (with driveModals); no other window is touched. Still open after the script, it is cancelled.
int driveFirstModal(const std::function<int()>& show, const ModalScript& script);
// d.DoModal() with `script` run once d shows; d still open after the script is ended with -1.
int runModal(nbx::ui::Dialog& d, const std::function<void()>& script);

}  // namespace nbx::test
