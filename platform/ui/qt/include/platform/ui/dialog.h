#pragma once
// Stands in for the framework dialog the system's dialogs derive from (CDialog, its data exchange and
// its control helpers): a QDialog whose controls carry their decimal control id as Qt object name.
// The OK (1) and Cancel (2) commands, Enter, Escape and the close request reach the dialog's own
// virtual handlers and none of them closes the dialog by itself; only EndDialog does.
//
// Use (the template declared with the layout builder, layout.h; ids from the module's resource header):
//   enum : int { IDD_MY_DIALOG = 1234, IDC_MY_NAME = 1001, IDC_MY_BROWSE = 1002 };
//   class CMyDialog : public nbx::ui::Dialog {
//    public:
//     explicit CMyDialog(QWidget* parent) : Dialog(IDD_MY_DIALOG, parent) {
//       using namespace nbx::ui::layout;
//       build(*this, "My dialog", column({
//           form({field("Name:", edit(IDC_MY_NAME).limit(16))}),
//           row({stretch(), button(IDC_MY_BROWSE, "Browse..."), button(nbx::ui::kIdOk, "OK", kDefault),
//                button(nbx::ui::kIdCancel, "Cancel")}),
//       }));
//       onCommand(IDC_MY_BROWSE, [this] { OnBrowse(); });
//     }
//     void DoDataExchange(nbx::ui::DataExchange& dx) override {
//       nbx::ui::DDX_Text(dx, IDC_MY_NAME, m_name);
//       nbx::ui::DDV_MaxChars(dx, m_name, 16);
//     }
//     std::string m_name;
//   };
//   CMyDialog d(nullptr); if (d.DoModal() == nbx::ui::kIdOk) use(d.m_name);
//
// addControl(id, widget) adopts a control made by hand; in a Designer .ui a control is named
// "<anything>_<id>" (say "editName_1001", "buttonOk_1"), as object names must be identifiers there;
// adoptControlIds() (also run at initialisation) renames them to the bare decimal id.
// DoModal() runs OnInitDialog (whose default fills the controls with UpdateData(false)), shows the
// dialog application-modal and returns the EndDialog code. Create() initialises a modeless dialog
// without showing it (ShowWindow(true) shows it); EndDialog hides it and, for a modeless dialog,
// PostNcDestroy runs afterwards from the event loop (where a dialog may delete itself). Showing a
// top-level dialog that neither DoModal nor Create has initialised yet (QWidget::show) creates it as
// Create does first, so a dialog shown the plain Qt way is a working modeless one.
// Push buttons with a numeric id send OnCommand(id, kBnClicked) when clicked (Enter on a focused one
// sends it to the dialog the button belongs to, a page say); edits send kEnChange (see
// SetEditChangeOnSetText), check list boxes kClbnChkChange (check_list.h), combo boxes
// kCbnSelChange and list widgets kLbnSelChange / kLbnDblClk, on the operator's changes.
// Handlers registered with on()/onCommand() take precedence over the default OK / Cancel handling.
// All of it runs on the user-interface thread (see ui_thread.h for calls from workers).
#include <QDialog>

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

class QScrollBar;
class QEventLoop;
class QComboBox;
class QListWidget;

namespace nbx::ui {

// Notification codes carried with a command.
enum : int {
  kBnClicked = 0,
  kCbnSelChange = 1,
  kLbnSelChange = 1,
  kLbnDblClk = 2,
  kCbnEditChange = 5,
  kEnSetFocus = 0x100,
  kEnKillFocus = 0x200,
  kEnChange = 0x300,
};

// Notifications a control sends its dialog through OnNotify (tab control selection).
enum : int { kTcnSelChange = -551, kTcnSelChanging = -552 };

// OnSize types.
enum : int { kSizeRestored = 0, kSizeMinimized = 1, kSizeMaximized = 2 };

// Scroll bars and scroll requests.
enum : int { kSbHorz = 0, kSbVert = 1 };
enum : int {
  kSbLineUp = 0,
  kSbLineLeft = 0,
  kSbLineDown = 1,
  kSbLineRight = 1,
  kSbPageUp = 2,
  kSbPageLeft = 2,
  kSbPageDown = 3,
  kSbPageRight = 3,
  kSbThumbPosition = 4,
  kSbThumbTrack = 5,
  kSbTop = 6,
  kSbLeft = 6,
  kSbBottom = 7,
  kSbRight = 7,
  kSbEndScroll = 8,
};

// Check box states.
enum : int { kBstUnchecked = 0, kBstChecked = 1, kBstIndeterminate = 2 };

// A rectangle as the calling code handles it: right and bottom exclusive.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

class Dialog;

// Thrown by DataExchange::Fail; UpdateData catches it.
struct DataExchangeFailure : std::runtime_error {
  DataExchangeFailure() : std::runtime_error("data exchange failed") {}
};

// The data exchange context (CDataExchange): direction, the dialog, the control last prepared
// (which gets the focus when the exchange fails).
class DataExchange {
 public:
  DataExchange(Dialog* dialog, bool saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}

  // The control with this id (nullptr with a diagnostic when the dialog has none); remembered for Fail.
  QWidget* PrepareCtrl(int id);
  QWidget* PrepareEditCtrl(int id) { return PrepareCtrl(id); }
  // Puts the focus on the last prepared control (its text selected) and throws DataExchangeFailure.
  [[noreturn]] void Fail();
  int lastControlId() const { return lastId_; }

  Dialog* m_pDlgWnd;
  bool m_bSaveAndValidate;

 private:
  int lastId_ = 0;
};

class Dialog : public QDialog {
 public:
  explicit Dialog(int templateId = 0, QWidget* parent = nullptr);
  ~Dialog() override;

  int templateId() const { return templateId_; }

  // ---- life cycle
  virtual int DoModal();
  virtual bool Create(QWidget* parent = nullptr);
  void EndDialog(int result);
  // Hides the window and forgets its initialisation; a modeless dialog then gets PostNcDestroy.
  bool DestroyWindow();
  // True from initialisation until EndDialog / DestroyWindow.
  bool IsWindowCreated() const { return created_; }
  bool IsModal() const { return loop_ != nullptr; }
  int result() const { return result_; }
  // Makes this dialog a child widget of `parent` (pages, child sheets): no frame, keys pass upwards.
  void placeAsChild(QWidget* parent);
  // Runs the initialisation (wiring, OnInitDialog) once without showing; DoModal and Create call it.
  bool initialize();

  // ---- handlers
  virtual bool OnInitDialog();
  virtual void DoDataExchange(DataExchange& dx);
  virtual void OnOK();
  virtual void OnCancel();
  virtual void OnClose();
  // Dispatches a command: registered handler, else 1 -> OnOK, 2 -> OnCancel. True when handled.
  virtual bool OnCommand(int id, int code = kBnClicked);
  virtual void OnSize(int type, int cx, int cy);
  virtual void OnHScroll(int code, int pos);
  virtual void OnVScroll(int code, int pos);
  // A control's notification (kTcn...); the answer goes back to the control (default 0).
  virtual long long OnNotify(int id, int code) { return 0; }
  // Called from the event loop after a modeless dialog has ended; may `delete this`.
  virtual void PostNcDestroy() {}

  bool UpdateData(bool saveAndValidate = true);

  void on(int id, int code, std::function<void()> handler);
  // With true, text put into a single-line edit or an IP address control by the code (SetDlgItemText,
  // the data exchange) also sends kEnChange, as the operator's typing does; set it before the dialog
  // is initialised. Off by default.
  void SetEditChangeOnSetText(bool on) { editChangeOnSetText_ = on; }
  bool EditChangeOnSetText() const { return editChangeOnSetText_; }
  void onCommand(int id, std::function<void()> handler) { on(id, kBnClicked, std::move(handler)); }

  // ---- controls
  static void setControlId(QWidget* w, int id);
  static int controlId(const QWidget* w);  // 0 when the object name is no decimal id
  template <class T>
  T* addControl(int id, T* w) {
    setControlId(w, id);
    if (initialized_) wireControl(w);
    return w;
  }
  // The control with this id among this dialog's controls (not those of nested dialogs).
  QWidget* GetDlgItem(int id) const;
  template <class T>
  T* item(int id) const {
    return dynamic_cast<T*>(GetDlgItem(id));
  }
  void wireControl(QWidget* w);
  // Renames this dialog's controls named "<name>_<id>" to "<id>".
  void adoptControlIds();
  // Centres the window over its parent (or the screen).
  void CenterWindow();

  void SetDlgItemText(int id, const std::string& text);
  std::string GetDlgItemText(int id) const;
  void SetDlgItemInt(int id, long long value, bool isSigned = true);
  // The number in the control; *ok false (and 0) when it holds none.
  long long GetDlgItemInt(int id, bool* ok = nullptr, bool isSigned = true) const;
  void CheckDlgButton(int id, int state);
  int IsDlgButtonChecked(int id) const;
  void CheckRadioButton(int firstId, int lastId, int checkId);
  int GetCheckedRadioButton(int firstId, int lastId) const;
  void EnableDlgItem(int id, bool enable = true);
  bool IsDlgItemEnabled(int id) const;
  void ShowDlgItem(int id, bool show = true);
  bool IsDlgItemVisible(int id) const;
  // Focus to the control (its text selected when it is an edit).
  void GotoDlgCtrl(int id);
  int GetFocusId() const;  // id of the focused control, 0 for none
  void SetDefID(int id);
  int GetDefID() const;

  void SetWindowText(const std::string& text);
  std::string GetWindowText() const;
  void ShowWindow(bool show);
  void setVisible(bool visible) override;
  bool IsIconic() const;
  bool IsZoomed() const;

  // ---- rectangles (client coordinates exclude the window's scroll bars)
  Rect GetWindowRect() const;  // frame, screen coordinates
  Rect GetClientRect() const;
  Rect GetDlgItemRect(int id) const;  // control in client coordinates
  void MoveDlgItem(int id, const Rect& r, bool repaint = true);
  void MoveWindow(const Rect& r, bool repaint = true);  // frame, screen (or parent) coordinates
  Rect ScreenToClient(const Rect& r) const;
  Rect ClientToScreen(const Rect& r) const;

  // ---- window scroll bars: a bar shows while its range is not empty
  void SetScrollRange(int bar, int minPos, int maxPos, bool redraw = true);
  void GetScrollRange(int bar, int* minPos, int* maxPos) const;
  int SetScrollPos(int bar, int pos, bool redraw = true);  // returns the previous position
  int GetScrollPos(int bar) const;
  void ShowScrollBar(int bar, bool show);
  QScrollBar* scrollBar(int bar) const;
  // Moves every control of the client area by (dx, dy).
  void ScrollWindow(int dx, int dy);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  // A window coming up stands above its owner (its parent, else the active window or the main
  // frame) and becomes the active one (a tool window only stands above).
  void comeForward();
  void layoutScrollBars();
  void ensureBar(int bar);
  void scrollAction(int bar, int action);
  void finishModeless();

  int templateId_;
  bool initialized_ = false;
  bool everInitialized_ = false;
  bool created_ = false;
  bool ending_ = false;
  bool ended_ = false;
  bool modeless_ = false;
  bool editChangeOnSetText_ = false;
  int result_ = 0;
  QEventLoop* loop_ = nullptr;
  std::map<std::pair<int, int>, std::function<void()>> handlers_;
  struct BarState {
    QScrollBar* bar = nullptr;
    int min = 0, max = 0, pos = 0;
    bool forced = false;
  } bars_[2];
};

// ---- data exchange helpers (a missing control gives a diagnostic and no exchange)
void DDX_Text(DataExchange& dx, int id, std::string& value);
void DDX_Text(DataExchange& dx, int id, int& value);
void DDX_Text(DataExchange& dx, int id, unsigned& value);
void DDX_Text(DataExchange& dx, int id, long long& value);
void DDX_Text(DataExchange& dx, int id, double& value);
void DDX_Check(DataExchange& dx, int id, int& value);
void DDX_Check(DataExchange& dx, int id, bool& value);
// Radio group starting at `id`: the buttons of its QButtonGroup, else its sibling radio buttons from
// it on in creation order. -1: none checked.
void DDX_Radio(DataExchange& dx, int id, int& value);
void DDX_CBIndex(DataExchange& dx, int id, int& index);
// Loading selects the first item starting with the text (case-insensitive), or sets an editable
// combo's text; saving reads the current text.
void DDX_CBString(DataExchange& dx, int id, std::string& value);
void DDX_CBStringExact(DataExchange& dx, int id, std::string& value);
// Selects the item with this item data / reads the item data of the selection (0 with none).
void DDX_CBItemData(DataExchange& dx, int id, std::uintptr_t& data);
void DDX_LBIndex(DataExchange& dx, int id, int& index);
void DDX_LBString(DataExchange& dx, int id, std::string& value);

// Validation: on failure an exclamation box (through the presenter) and dx.Fail().
void DDV_MaxChars(DataExchange& dx, const std::string& value, int maxChars);
void DDV_MinMaxInt(DataExchange& dx, long long value, long long minValue, long long maxValue);
void DDV_MinMaxUInt(DataExchange& dx, unsigned long long value, unsigned long long minValue,
                    unsigned long long maxValue);

// Item data of combo and list boxes.
int addStringWithData(QComboBox* combo, const std::string& text, std::uintptr_t data);
void setItemData(QComboBox* combo, int index, std::uintptr_t data);
std::uintptr_t itemData(const QComboBox* combo, int index);
int findItemData(const QComboBox* combo, std::uintptr_t data);
int addStringWithData(QListWidget* list, const std::string& text, std::uintptr_t data);
void setItemData(QListWidget* list, int index, std::uintptr_t data);
std::uintptr_t itemData(const QListWidget* list, int index);

}  // namespace nbx::ui
