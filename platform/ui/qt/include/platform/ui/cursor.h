#pragma once
// Stands in for the wait cursor (CWaitCursor) and the system cursors the calling code sets by id
// (32512 arrow, 32513 I-beam, 32514 wait, 32515 cross, 32650 arrow with hourglass): WaitCursor shows
// the wait cursor over the whole application for its lifetime (nestable); setSystemCursor gives one
// window a system cursor. User-interface thread only.
class QWidget;

namespace nbx::ui {

enum : int {
  kIdcArrow = 32512,
  kIdcIBeam = 32513,
  kIdcWait = 32514,
  kIdcCross = 32515,
  kIdcAppStarting = 32650,
};

class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  void Restore();  // shows the wait cursor again (after a message box, say)
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool active_ = false;
};

// Sets the system cursor `id` on `w`; an unknown id gives the arrow. Returns true for the wait cursor.
bool setSystemCursor(QWidget* w, int id);
// The id of the cursor `w` shows.
int systemCursorOf(const QWidget* w);

}  // namespace nbx::ui
