/*
 * Gives a QDialog numbered controls, command handlers, modal and modeless runs, data exchange and
 * scroll bars. Initialization turns object names into ids and connects controls to OnCommand,
 * which tries a registered handler before the built-in OK and Cancel. UpdateData runs
 * DoDataExchange with a direction flag that tells the DDX and DDV functions to show values or to
 * read and check them; a failed check throws, and UpdateData turns that into false. EndDialog
 * hides the dialog, then leaves the modal loop or finishes a modeless run.
 */
#include "platform/ui/dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/ui/check_list.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/fit.h"
#include "platform/ui/presenter.h"

namespace nbx::ui {
namespace {

const char kWiredProperty[] = "nbxWired";

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string ss(const QString& s) { return s.toStdString(); }

// The dialog a widget belongs to: its nearest Dialog ancestor.
const Dialog* owningDialog(const QWidget* w) {
  for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (auto d = dynamic_cast<const Dialog*>(p)) return d;
  return nullptr;
}

// findChildren also returns the controls of nested dialogs. The owner test drops them, so a page's
// controls are wired and searched by the page itself and not by the dialog around it.
template <class F>
void forEachControl(const Dialog* dlg, F&& f) {
  const auto all = dlg->findChildren<QWidget*>();
  for (QWidget* w : all)
    if (owningDialog(w) == dlg) f(w);
}

// Whole-text integer: blanks around, optional sign, decimal digits.
bool parseInteger(const std::string& text, bool isSigned, long long& out) {
  std::string t = nbx::text::trim(text);
  if (t.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (t[0] == '-' || t[0] == '+') {
    if (t[0] == '-' && !isSigned) return false;
    neg = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return false;
  unsigned long long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    unsigned d = static_cast<unsigned>(t[i] - '0');
    // Tests for overflow before multiplying. With v at 1844674407370955161 a digit 5 still fits
    // and gives the largest 64-bit value, while for a digit 6 the limit drops to
    // 1844674407370955160 and the text is refused.
    if (v > (std::numeric_limits<unsigned long long>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  if (neg) {
    // The negative range reaches one further than the positive one. A magnitude of exactly max + 1
    // is mapped to min() directly, because converting it to long long and negating it would not be
    // representable.
    if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1) return false;
    out = v == static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1
              ? std::numeric_limits<long long>::min()
              : -static_cast<long long>(v);
  } else {
    if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return false;
    out = static_cast<long long>(v);
  }
  return true;
}

// The box comes first and the focus change second, so the operator returns to the control at fault
// once the box is closed. Fail() throws, so callers need no return after this.
[[noreturn]] void failWith(DataExchange& dx, const std::string& text) {
  messageBox(text, kMbOk | kMbIconWarning);
  dx.Fail();
}

// Gives the text the operator sees for the known control kinds; other widgets fall through to
// their window title.
QString widgetText(const QWidget* w) {
  if (auto e = qobject_cast<const QLineEdit*>(w)) return e->text();
  if (auto c = qobject_cast<const QComboBox*>(w)) return c->currentText();
  if (auto l = qobject_cast<const QLabel*>(w)) return l->text();
  if (auto b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  if (auto p = qobject_cast<const QPlainTextEdit*>(w)) return p->toPlainText();
  if (auto t = qobject_cast<const QTextEdit*>(w)) return t->toPlainText();
  if (auto g = qobject_cast<const QGroupBox*>(w)) return g->title();
  if (auto s = qobject_cast<const QAbstractSpinBox*>(w)) return s->text();
  if (auto a = dynamic_cast<const IpAddressCtrl*>(w)) return QString::fromStdString(a->text());
  return w->windowTitle();
}

// Counterpart of widgetText, with two cases that change nothing: a combo box that cannot be
// edited, and a spin box given text that is not a whole number. A spin box also forces the value
// into its own range.
void setWidgetText(QWidget* w, const QString& text) {
  if (auto e = qobject_cast<QLineEdit*>(w)) return e->setText(text);
  if (auto c = qobject_cast<QComboBox*>(w)) {
    if (c->isEditable()) c->setEditText(text);
    return;
  }
  if (auto l = qobject_cast<QLabel*>(w)) return l->setText(text);
  if (auto b = qobject_cast<QAbstractButton*>(w)) return b->setText(text);
  if (auto p = qobject_cast<QPlainTextEdit*>(w)) return p->setPlainText(text);
  if (auto t = qobject_cast<QTextEdit*>(w)) return t->setPlainText(text);
  if (auto g = qobject_cast<QGroupBox*>(w)) return g->setTitle(text);
  if (auto s = qobject_cast<QSpinBox*>(w)) {
    bool ok = false;
    int v = text.trimmed().toInt(&ok);
    if (ok) s->setValue(v);
    return;
  }
  if (auto a = dynamic_cast<IpAddressCtrl*>(w)) return a->setText(text.toStdString());
  w->setWindowTitle(text);
}

// The order of the result defines the index DDX_Radio exchanges. With a QButtonGroup it is the
// group's own order, wherever `first` stands in it; without one it is the order of the parent's
// children, counted from `first`, with earlier siblings left out.
std::vector<QRadioButton*> radioGroup(QRadioButton* first) {
  std::vector<QRadioButton*> out;
  if (QButtonGroup* g = first->group()) {
    for (QAbstractButton* b : g->buttons())
      if (auto r = qobject_cast<QRadioButton*>(b)) out.push_back(r);
    return out;
  }
  bool started = false;
  for (QObject* o : first->parent()->children()) {
    if (o == first) started = true;
    if (!started) continue;
    if (auto r = qobject_cast<QRadioButton*>(o)) out.push_back(r);
  }
  return out;
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. An e with
// acute accent is the two bytes C3 A9 and counts as one.
size_t countChars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

// ---------------------------------------------------------------- DataExchange

QWidget* DataExchange::PrepareCtrl(int id) {
  QWidget* w = m_pDlgWnd ? m_pDlgWnd->GetDlgItem(id) : nullptr;
  if (!w) {
    std::fprintf(stderr, "dialog %d: no control %d for data exchange\n", m_pDlgWnd ? m_pDlgWnd->templateId() : 0, id);
    return nullptr;
  }
  // Remembered for Fail() and the DDV functions, which act on the control prepared last. A missing
  // control returns before this line and leaves the earlier id in place.
  lastId_ = id;
  return w;
}

// Puts the focus on the last prepared control and unwinds out of DoDataExchange. It throws even
// when no control was prepared, so UpdateData is what must be on the stack to catch it.
void DataExchange::Fail() {
  if (m_pDlgWnd && lastId_ != 0) {
    if (QWidget* w = m_pDlgWnd->GetDlgItem(lastId_)) {
      w->setFocus(Qt::OtherFocusReason);
      if (auto e = qobject_cast<QLineEdit*>(w)) e->selectAll();
    }
  }
  throw DataExchangeFailure();
}

// ---------------------------------------------------------------- Dialog

Dialog::Dialog(int templateId, QWidget* parent) : QDialog(parent), templateId_(templateId) {
  // A dialog's title bar has a close button and no minimise or maximise button.
  setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowCloseButtonHint) &
                 ~(Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint));
}

Dialog::~Dialog() = default;

void Dialog::placeAsChild(QWidget* parent) { setParent(parent, Qt::Widget); }

bool Dialog::initialize() {
  if (initialized_) return true;
  // The flags are set before OnInitDialog runs, so showing the dialog from inside it does not
  // start a second initialization.
  initialized_ = true;
  everInitialized_ = true;
  created_ = true;
  ended_ = false;
  // Ids must be adopted before wiring, since wireControl reads them from the object names and
  // skips controls without one.
  adoptControlIds();
  forEachControl(this, [this](QWidget* w) {
    // With autoDefault on, Qt would make a push button the default as it gains focus, and Enter
    // would no longer go to the button chosen by SetDefID.
    if (auto b = qobject_cast<QPushButton*>(w)) b->setAutoDefault(false);
    wireControl(w);
  });
  // A false result from OnInitDialog means it has set the focus itself. The search is also skipped
  // when OnInitDialog has already ended the dialog.
  if (OnInitDialog() && !ended_) {
    // Focus to the first control that takes it.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
      if (owningDialog(w) == this && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->isHidden()) {
        w->setFocus(Qt::TabFocusReason);
        if (auto e = qobject_cast<QLineEdit*>(w)) e->selectAll();
        break;
      }
    }
  }
  return true;
}

int Dialog::DoModal() {
  modeless_ = false;
  ended_ = false;
  // The answer if the loop stops without EndDialog, for example when the application quits.
  result_ = kIdCancel;
  QEventLoop loop;
  loop_ = &loop;  // EndDialog inside OnInitDialog ends before the dialog is shown
  // Cleared so that OnInitDialog runs for every modal run of the same object. The controls are not
  // connected twice, because wireControl marks them.
  initialized_ = false;
  initialize();
  // An exit() sent to a loop that is not running yet has no effect. If OnInitDialog called
  // EndDialog, entering the loop would therefore wait on a hidden dialog.
  if (!ended_) {
    setWindowModality(Qt::ApplicationModal);
    show();
    // A handler may delete the dialog while the loop runs. The guard then turns null, and the
    // function must leave without touching any member.
    QPointer<Dialog> guard(this);
    loop.exec(QEventLoop::DialogExec);
    if (!guard) return kIdCancel;
    setWindowModality(Qt::NonModal);
  }
  // `loop` is a local variable; a pointer left behind would make a later EndDialog use a dead
  // object.
  loop_ = nullptr;
  initialized_ = false;
  created_ = false;
  return result_;
}

bool Dialog::Create(QWidget* parent) {
  // The flags are passed along because setParent without them would turn the dialog into a plain
  // child widget.
  if (parent && parent != parentWidget()) setParent(parent, windowFlags());
  modeless_ = true;
  ended_ = false;
  initialized_ = false;
  return initialize();
}

// Only records the result and asks the loop to stop; in a modal run the code after the call still
// executes before DoModal returns. A modeless dialog has no loop and is finished at once.
void Dialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  // While this is set, closeEvent accepts a close instead of turning it into another Cancel
  // command.
  ending_ = true;
  hide();
  ending_ = false;
  if (loop_) {
    loop_->exit(result);
    return;
  }
  finishModeless();
}

// In a modal run this ends the loop with the result held so far, which is kIdCancel unless
// EndDialog has set another. Otherwise the dialog is hidden and finished as modeless.
bool Dialog::DestroyWindow() {
  if (loop_) {
    EndDialog(result_);
    return true;
  }
  ending_ = true;
  hide();
  ending_ = false;
  finishModeless();
  return true;
}

void Dialog::finishModeless() {
  bool wasCreated = created_;
  initialized_ = false;
  created_ = false;
  // PostNcDestroy is queued, not called, so the handler that closed the dialog can return before
  // it runs. Testing wasCreated keeps a second close from queuing it again; a modal run does not
  // get here through EndDialog.
  if (modeless_ && wasCreated)
    QMetaObject::invokeMethod(
        this, [this] { PostNcDestroy(); }, Qt::QueuedConnection);
}

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog::DoDataExchange(DataExchange&) {}

void Dialog::OnOK() {
  if (UpdateData(true)) EndDialog(kIdOk);
}

void Dialog::OnCancel() { EndDialog(kIdCancel); }

// A disabled Cancel button also blocks the title bar's close button. Without a Cancel control the
// close goes ahead, and it passes through OnCommand so a handler registered for Cancel sees it.
void Dialog::OnClose() {
  QWidget* cancel = GetDlgItem(kIdCancel);
  if (cancel && !cancel->isEnabled()) return;
  OnCommand(kIdCancel, kBnClicked);
}

// A registered handler comes first and replaces the built-in action: one for kIdOk and kBnClicked
// means OnOK is not called unless the handler does so. The result tells whether anything took the
// command.
bool Dialog::OnCommand(int id, int code) {
  auto h = handlers_.find({id, code});
  if (h != handlers_.end()) {
    auto f = h->second;  // the handler may replace itself
    f();
    return true;
  }
  if (code != kBnClicked) return false;
  if (id == kIdOk) {
    OnOK();
    return true;
  }
  if (id == kIdCancel) {
    OnCancel();
    return true;
  }
  return false;
}

void Dialog::OnSize(int, int, int) {}
void Dialog::OnHScroll(int, int) {}
void Dialog::OnVScroll(int, int) {}

// False means a check failed and the operator has been told. Values exchanged before the failing
// control have already been stored, so a failed read can leave the variables partly updated.
bool Dialog::UpdateData(bool saveAndValidate) {
  DataExchange dx(this, saveAndValidate);
  try {
    DoDataExchange(dx);
  } catch (const DataExchangeFailure&) {
    return false;
  }
  return true;
}

// One handler per pair of id and code; registering again replaces the earlier one.
void Dialog::on(int id, int code, std::function<void()> handler) { handlers_[{id, code}] = std::move(handler); }

void Dialog::setControlId(QWidget* w, int id) { w->setObjectName(QString::number(id)); }

// Object names that are not numbers give 0, which the rest of the code treats as having no id.
int Dialog::controlId(const QWidget* w) {
  bool ok = false;
  int id = w->objectName().toInt(&ok);
  return ok ? id : 0;
}

QWidget* Dialog::GetDlgItem(int id) const {
  const QString name = QString::number(id);
  // Breadth first, not into nested dialogs (pages, child sheets).
  std::vector<const QWidget*> level{this};
  while (!level.empty()) {
    std::vector<const QWidget*> next;
    for (const QWidget* p : level) {
      for (QObject* o : p->children()) {
        auto w = qobject_cast<QWidget*>(o);
        if (!w || w->isWindow()) continue;
        // The name is tested before the Dialog check, so a nested dialog can be found by its own
        // id although its contents are not searched. With duplicate ids the one nearest the top
        // wins.
        if (w->objectName() == name) return w;
        if (!dynamic_cast<Dialog*>(w)) next.push_back(w);
      }
    }
    level.swap(next);
  }
  return nullptr;
}

// Connects a control's signals according to its kind. The marker property makes repeated calls
// harmless, which matters when a dialog is opened more than once. The id is captured by value, so
// renaming the control later does not change the command it sends.
void Dialog::wireControl(QWidget* w) {
  int id = controlId(w);
  if (id == 0 || w->property(kWiredProperty).toBool()) return;
  w->setProperty(kWiredProperty, true);
  if (auto b = qobject_cast<QAbstractButton*>(w)) {
    connect(b, &QAbstractButton::clicked, this, [this, id] { OnCommand(id, kBnClicked); });
  } else if (auto e = qobject_cast<QLineEdit*>(w)) {
    // textChanged fires for changes made by code too, textEdited just for typing. The choice is
    // fixed at wiring time, so editChangeOnSetText_ must be set before the dialog is initialized.
    if (editChangeOnSetText_)
      connect(e, &QLineEdit::textChanged, this, [this, id] { OnCommand(id, kEnChange); });
    else
      connect(e, &QLineEdit::textEdited, this, [this, id] { OnCommand(id, kEnChange); });
  } else if (auto c = qobject_cast<QComboBox*>(w)) {
    // activated fires when the operator picks an item, not when code sets the index, so filling a
    // combo box sends no command.
    connect(c, &QComboBox::activated, this, [this, id] { OnCommand(id, kCbnSelChange); });
    if (c->lineEdit())
      connect(c->lineEdit(), &QLineEdit::textEdited, this, [this, id] { OnCommand(id, kCbnEditChange); });
  } else if (auto a = dynamic_cast<IpAddressCtrl*>(w)) {
    a->changed = [this, id](bool byOperator) {
      if (byOperator || editChangeOnSetText_) OnCommand(id, kEnChange);
    };
  } else if (auto l = qobject_cast<QListWidget*>(w)) {
    if (auto c = dynamic_cast<CheckListBox*>(l)) c->checkChanged = [this, id](int) { OnCommand(id, kClbnChkChange); };
    connect(l, &QListWidget::itemSelectionChanged, this, [this, id] { OnCommand(id, kLbnSelChange); });
    connect(l, &QListWidget::itemDoubleClicked, this, [this, id] { OnCommand(id, kLbnDblClk); });
  } else if (auto p = qobject_cast<QPlainTextEdit*>(w)) {
    // This signal, like the spin box's valueChanged below, also fires when code changes the
    // control. Handlers must expect kEnChange during UpdateData(false).
    connect(p, &QPlainTextEdit::textChanged, this, [this, id] { OnCommand(id, kEnChange); });
  } else if (auto s = qobject_cast<QSpinBox*>(w)) {
    connect(s, &QSpinBox::valueChanged, this, [this, id] { OnCommand(id, kEnChange); });
  }
}

// Turns design names that end in an underscore and a number into bare ids: "edit_1001" becomes
// "1001". Comparing with the number written back rejects forms such as "edit_007", which stay as
// they are and get no id.
void Dialog::adoptControlIds() {
  forEachControl(this, [](QWidget* w) {
    const QString name = w->objectName();
    int us = name.lastIndexOf('_');
    if (us < 0 || us + 1 >= name.size()) return;
    bool ok = false;
    int id = name.mid(us + 1).toInt(&ok);
    if (ok && id > 0 && name.mid(us + 1) == QString::number(id)) w->setObjectName(QString::number(id));
  });
}

void Dialog::CenterWindow() {
  QRect area;
  if (QWidget* p = parentWidget(); p && isWindow())
    area = QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
  else if (QScreen* sc = screen())
    area = sc->availableGeometry();
  if (area.isEmpty()) return;
  QRect f = frameGeometry();
  // Works on the frame, so the title bar is counted. Over a parent at (100, 100) of 800 by 600,
  // whose centre Qt gives as (499, 399), a frame of 400 by 300 goes to (299, 249).
  move(area.center() - QPoint(f.width() / 2, f.height() / 2));
}

void Dialog::SetDlgItemText(int id, const std::string& text) {
  if (QWidget* w = GetDlgItem(id)) setWidgetText(w, qs(text));
}

std::string Dialog::GetDlgItemText(int id) const {
  QWidget* w = GetDlgItem(id);
  return w ? ss(widgetText(w)) : std::string();
}

// With isSigned false a negative value is shown as its unsigned 64-bit equivalent: -1 appears as
// 18446744073709551615.
void Dialog::SetDlgItemInt(int id, long long value, bool isSigned) {
  SetDlgItemText(id, isSigned ? std::to_string(value) : std::to_string(static_cast<unsigned long long>(value)));
}

// A missing control, blank text and a number out of range all give 0. Pass `ok` to tell them from
// a real 0.
long long Dialog::GetDlgItemInt(int id, bool* ok, bool isSigned) const {
  long long v = 0;
  bool good = GetDlgItem(id) && parseInteger(GetDlgItemText(id), isSigned, v);
  if (ok) *ok = good;
  return good ? v : 0;
}

void Dialog::CheckDlgButton(int id, int state) {
  QWidget* w = GetDlgItem(id);
  if (auto c = qobject_cast<QCheckBox*>(w)) {
    c->setCheckState(state == kBstChecked         ? Qt::Checked
                     : state == kBstIndeterminate ? Qt::PartiallyChecked
                                                  : Qt::Unchecked);
  } else if (auto r = qobject_cast<QRadioButton*>(w)) {
    bool excl = r->autoExclusive();
    // Qt does not let the checked button of an auto-exclusive set be unchecked. Exclusiveness is
    // lifted for the change and then put back, so the other buttons are left alone and the caller
    // must clear them, as CheckRadioButton does.
    r->setAutoExclusive(false);
    r->setChecked(state != kBstUnchecked);
    r->setAutoExclusive(excl);
  } else if (auto b = qobject_cast<QAbstractButton*>(w)) {
    b->setChecked(state != kBstUnchecked);
  }
}

int Dialog::IsDlgButtonChecked(int id) const {
  QWidget* w = GetDlgItem(id);
  if (auto c = qobject_cast<QCheckBox*>(w)) {
    switch (c->checkState()) {
      case Qt::Checked: return kBstChecked;
      case Qt::PartiallyChecked: return kBstIndeterminate;
      default: return kBstUnchecked;
    }
  }
  if (auto b = qobject_cast<QAbstractButton*>(w)) return b->isChecked() ? kBstChecked : kBstUnchecked;
  return kBstUnchecked;
}

void Dialog::CheckRadioButton(int firstId, int lastId, int checkId) {
  for (int id = firstId; id <= lastId; ++id)
    if (GetDlgItem(id)) CheckDlgButton(id, id == checkId ? kBstChecked : kBstUnchecked);
}

// Returns the lowest checked id in the range, or 0 when none is checked. Ids without a control
// count as unchecked, so gaps in the range do no harm.
int Dialog::GetCheckedRadioButton(int firstId, int lastId) const {
  for (int id = firstId; id <= lastId; ++id)
    if (IsDlgButtonChecked(id) == kBstChecked) return id;
  return 0;
}

void Dialog::EnableDlgItem(int id, bool enable) {
  if (QWidget* w = GetDlgItem(id)) w->setEnabled(enable);
}

bool Dialog::IsDlgItemEnabled(int id) const {
  QWidget* w = GetDlgItem(id);
  return w && w->isEnabled();
}

void Dialog::ShowDlgItem(int id, bool show) {
  if (QWidget* w = GetDlgItem(id)) w->setVisible(show);
}

bool Dialog::IsDlgItemVisible(int id) const {
  QWidget* w = GetDlgItem(id);
  // Tests the control's own hidden flag, so the answer is meaningful before the dialog itself is
  // on screen.
  return w && !w->isHidden();
}

void Dialog::GotoDlgCtrl(int id) {
  if (QWidget* w = GetDlgItem(id)) {
    w->setFocus(Qt::OtherFocusReason);
    if (auto e = qobject_cast<QLineEdit*>(w)) e->selectAll();
  }
}

// Climbs from the focused widget to the first one with an id. When the focus is in an inner part
// of a compound control, such as the edit of a combo box, this yields the id of the whole control.
int Dialog::GetFocusId() const {
  QWidget* f = focusWidget();
  for (QWidget* w = f; w && w != this; w = w->parentWidget())
    if (int id = controlId(w)) return id;
  return 0;
}

void Dialog::SetDefID(int id) {
  forEachControl(this, [id](QWidget* w) {
    if (auto b = qobject_cast<QPushButton*>(w)) b->setDefault(controlId(b) == id);
  });
}

int Dialog::GetDefID() const {
  int found = 0;
  forEachControl(this, [&found](QWidget* w) {
    if (auto b = qobject_cast<QPushButton*>(w); b && b->isDefault() && !found) found = controlId(b);
  });
  return found;
}

void Dialog::SetWindowText(const std::string& text) { setWindowTitle(qs(text)); }
std::string Dialog::GetWindowText() const { return ss(windowTitle()); }
void Dialog::ShowWindow(bool show) {
  const bool wasVisible = isVisible();
  setVisible(show);
  // Shown again while open (behind another window, say): it comes to the front as a new one does.
  if (show && wasVisible && isWindow()) comeForward();
}

void Dialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Spontaneous show events come from the window system, for example after the window was
  // minimized, and must not change the stacking.
  if (!e->spontaneous() && isWindow()) comeForward();
}

void Dialog::comeForward() {
  if (!parentWidget()) {
    QWidget* owner = QApplication::activeWindow();
    // An active window that is this dialog or lies inside it cannot be the owner. The first
    // visible main window takes its place.
    if (!owner || owner == this || owner->window() == this) {
      owner = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && qobject_cast<QMainWindow*>(w)) {
          owner = w;
          break;
        }
    }
    if (owner) {
      owner = owner->window();
      // Called for its side effect: it creates the native window, without which windowHandle()
      // would be null and no transient parent could be set.
      winId();
      if (QWindow* own = owner->windowHandle(); own && windowHandle() && windowHandle()->transientParent() != own)
        windowHandle()->setTransientParent(own);
    }
  }
  // A tool window (a notice such as "Processing...") is raised but takes no focus from its owner.
  QTimer::singleShot(0, this, [self = QPointer<Dialog>(this)] {
    // This runs from the event loop, after the show has been carried out. By then the dialog may
    // have been deleted, hidden or placed inside another widget, so all three are checked again.
    if (!self || !self->isVisible() || !self->isWindow()) return;
    self->raise();
    if (self->windowType() != Qt::Tool) self->activateWindow();
  });
}

void Dialog::setVisible(bool visible) {
  // A dialog shown directly, without DoModal or Create, is set up here as a modeless one. Both of
  // those set everInitialized_ first, which keeps OnInitDialog from running a second time on show.
  if (visible && !everInitialized_ && isWindow()) {
    Create(nullptr);
    if (ended_) return;  // ended inside OnInitDialog
  }
  if (visible && isWindow() && !isVisible()) {
    if (!testAttribute(Qt::WA_Resized)) adjustSize();
    FitToTexts(this);
    // Centred each time it opens unless the code or the user moved it.
    static const char kPlacedAt[] = "nbxPlacedAt";
    // The position given by centring is stored in a property and compared at the next opening. If
    // it was (300, 200) and still is, the dialog is centred again; if it has been dragged to (350,
    // 200), it stays there.
    if (!testAttribute(Qt::WA_Moved) || property(kPlacedAt).toPoint() == pos()) {
      CenterOverOwner(this);
      setProperty(kPlacedAt, pos());
    }
  }
  QDialog::setVisible(visible);
}
bool Dialog::IsIconic() const { return isMinimized(); }
bool Dialog::IsZoomed() const { return isMaximized(); }

Rect Dialog::GetWindowRect() const {
  if (isWindow()) {
    QRect f = frameGeometry();
    // Right and bottom lie one past the last pixel, so width is right minus left. QRect::right()
    // would give one less.
    return {f.left(), f.top(), f.left() + f.width(), f.top() + f.height()};
  }
  QPoint p = mapToGlobal(QPoint(0, 0));
  return {p.x(), p.y(), p.x() + width(), p.y() + height()};
}

Rect Dialog::GetClientRect() const {
  int w = width(), h = height();
  // isVisibleTo asks whether the bar would show if the dialog did, so the result is also right
  // while the dialog is hidden.
  if (bars_[kSbVert].bar && bars_[kSbVert].bar->isVisibleTo(this)) w -= bars_[kSbVert].bar->width();
  if (bars_[kSbHorz].bar && bars_[kSbHorz].bar->isVisibleTo(this)) h -= bars_[kSbHorz].bar->height();
  return {0, 0, std::max(0, w), std::max(0, h)};
}

Rect Dialog::GetDlgItemRect(int id) const {
  QWidget* w = GetDlgItem(id);
  if (!w) return {};
  QPoint p = w->mapTo(this, QPoint(0, 0));
  return {p.x(), p.y(), p.x() + w->width(), p.y() + w->height()};
}

void Dialog::MoveDlgItem(int id, const Rect& r, bool repaint) {
  QWidget* w = GetDlgItem(id);
  if (!w) return;
  // The rectangle is in dialog coordinates but setGeometry works in those of the direct parent,
  // which differ for a control inside a group box. GetDlgItemRect makes the opposite conversion.
  QPoint p = w->parentWidget()->mapFrom(this, QPoint(r.left, r.top));
  w->setGeometry(p.x(), p.y(), r.Width(), r.Height());
  if (repaint) w->update();
}

void Dialog::MoveWindow(const Rect& r, bool repaint) {
  if (isWindow()) {
    QRect f = frameGeometry();
    // The rectangle describes the outer frame while resize() takes the inner size. If the frame is
    // 16 wider than the contents, a width of 400 leaves 384 for them.
    int dw = f.width() - width(), dh = f.height() - height();
    resize(std::max(0, r.Width() - dw), std::max(0, r.Height() - dh));
    move(r.left, r.top);
  } else {
    setGeometry(r.left, r.top, r.Width(), r.Height());
  }
  if (repaint) update();
}

Rect Dialog::ScreenToClient(const Rect& r) const {
  QPoint p = mapFromGlobal(QPoint(r.left, r.top));
  return {p.x(), p.y(), p.x() + r.Width(), p.y() + r.Height()};
}

Rect Dialog::ClientToScreen(const Rect& r) const {
  QPoint p = mapToGlobal(QPoint(r.left, r.top));
  return {p.x(), p.y(), p.x() + r.Width(), p.y() + r.Height()};
}

// ---------------------------------------------------------------- scroll bars

void Dialog::ensureBar(int bar) {
  auto& s = bars_[bar];
  if (s.bar) return;
  s.bar = new QScrollBar(bar == kSbHorz ? Qt::Horizontal : Qt::Vertical, this);
  s.bar->setObjectName(bar == kSbHorz ? "hscrollbar" : "vscrollbar");
  s.bar->setRange(0, 0);
  s.bar->hide();
  // actionTriggered fires before the bar's value changes, and for actions rather than for setValue
  // or setRange. A handler can therefore call SetScrollPos without being called again.
  connect(s.bar, &QAbstractSlider::actionTriggered, this, [this, bar](int action) { scrollAction(bar, action); });
  connect(s.bar, &QAbstractSlider::sliderReleased, this, [this, bar] {
    auto& st = bars_[bar];
    int pos = st.bar->sliderPosition();
    st.bar->setSliderPosition(st.pos);
    if (bar == kSbHorz) {
      OnHScroll(kSbThumbPosition, pos);
      OnHScroll(kSbEndScroll, st.pos);
    } else {
      OnVScroll(kSbThumbPosition, pos);
      OnVScroll(kSbEndScroll, st.pos);
    }
  });
}

void Dialog::scrollAction(int bar, int action) {
  auto& s = bars_[bar];
  // Read before the slider is put back below, otherwise the place the thumb was dragged to would
  // be lost.
  int wanted = s.bar->sliderPosition();
  int code;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: code = kSbLineDown; break;
    case QAbstractSlider::SliderSingleStepSub: code = kSbLineUp; break;
    case QAbstractSlider::SliderPageStepAdd: code = kSbPageDown; break;
    case QAbstractSlider::SliderPageStepSub: code = kSbPageUp; break;
    case QAbstractSlider::SliderToMinimum: code = kSbTop; break;
    case QAbstractSlider::SliderToMaximum: code = kSbBottom; break;
    case QAbstractSlider::SliderMove: code = kSbThumbTrack; break;
    default: return;
  }
  // The bar moves only when the handler sets its position.
  s.bar->setSliderPosition(s.pos);
  // Thumb tracking reports the dragged position. The other codes report the position in force, and
  // the handler works out the new one and sets it through SetScrollPos.
  int pos = code == kSbThumbTrack ? wanted : s.pos;
  if (bar == kSbHorz)
    OnHScroll(code, pos);
  else
    OnVScroll(code, pos);
}

// Each visible bar is shortened by the other's thickness to leave the corner free. In a 300 by 200
// dialog with bars 17 thick, the vertical one is 183 high at x 283 and the horizontal one 283 wide
// at y 183. They are raised so that controls do not cover them.
void Dialog::layoutScrollBars() {
  QScrollBar* h = bars_[kSbHorz].bar;
  QScrollBar* v = bars_[kSbVert].bar;
  bool hv = h && h->isVisibleTo(this), vv = v && v->isVisibleTo(this);
  int vw = vv ? v->sizeHint().width() : 0;
  int hh = hv ? h->sizeHint().height() : 0;
  if (vv) {
    v->setGeometry(width() - vw, 0, vw, std::max(0, height() - hh));
    v->raise();
  }
  if (hv) {
    h->setGeometry(0, height() - hh, std::max(0, width() - vw), hh);
    h->raise();
  }
}

void Dialog::SetScrollRange(int bar, int minPos, int maxPos, bool) {
  if (bar != kSbHorz && bar != kSbVert) return;
  ensureBar(bar);
  auto& s = bars_[bar];
  s.min = minPos;
  // A maximum below the minimum is lifted to it, which keeps the bounds valid for std::clamp. The
  // position is then forced into the new range, so narrowing 0..100 to 0..40 moves a position of
  // 70 to 40.
  s.max = std::max(minPos, maxPos);
  s.pos = std::clamp(s.pos, s.min, s.max);
  s.bar->setRange(s.min, s.max);
  s.bar->setValue(s.pos);
  // An empty range hides the bar unless ShowScrollBar has forced it.
  bool show = s.forced || s.max > s.min;
  if (show != s.bar->isVisibleTo(this)) {
    s.bar->setVisible(show);
    layoutScrollBars();
  }
}

void Dialog::GetScrollRange(int bar, int* minPos, int* maxPos) const {
  const auto& s = bars_[bar == kSbVert ? kSbVert : kSbHorz];
  if (minPos) *minPos = s.min;
  if (maxPos) *maxPos = s.max;
}

// Returns the former position, which lets a scroll handler compute how far to move the contents.
// The new one is clamped, so read it back with GetScrollPos before using it.
int Dialog::SetScrollPos(int bar, int pos, bool) {
  if (bar != kSbHorz && bar != kSbVert) return 0;
  ensureBar(bar);
  auto& s = bars_[bar];
  int prev = s.pos;
  s.pos = std::clamp(pos, s.min, s.max);
  s.bar->setValue(s.pos);
  return prev;
}

int Dialog::GetScrollPos(int bar) const { return bars_[bar == kSbVert ? kSbVert : kSbHorz].pos; }

void Dialog::ShowScrollBar(int bar, bool show) {
  if (bar != kSbHorz && bar != kSbVert) return;
  ensureBar(bar);
  // Hiding is not lasting: `forced` becomes false, and the next SetScrollRange with a range that
  // is not empty shows the bar again.
  bars_[bar].forced = show;
  bars_[bar].bar->setVisible(show);
  layoutScrollBars();
}

QScrollBar* Dialog::scrollBar(int bar) const { return bars_[bar == kSbVert ? kSbVert : kSbHorz].bar; }

// Moves the direct children, and whatever they contain goes with them. The bars and separate
// windows stay put; the scroll position is not changed here.
void Dialog::ScrollWindow(int dx, int dy) {
  for (QObject* o : children()) {
    auto w = qobject_cast<QWidget*>(o);
    if (!w || w->isWindow() || w == bars_[0].bar || w == bars_[1].bar) continue;
    w->move(w->pos() + QPoint(dx, dy));
  }
}

// ---------------------------------------------------------------- events

void Dialog::keyPressEvent(QKeyEvent* e) {
  if (!isWindow()) {  // a page or a child sheet: the window above handles Enter and Escape
    e->ignore();
    return;
  }
  // The Enter key of the number pad carries the keypad modifier. Without masking it out, that key
  // would miss the test below.
  Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::NoModifier) {
    if (e->key() == Qt::Key_Escape) {
      e->accept();
      OnCommand(kIdCancel, kBnClicked);
      return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      e->accept();
      // A focused push button is pressed; else the default button; else OK.
      QPushButton* target = qobject_cast<QPushButton*>(focusWidget());
      if (!target) {
        forEachControl(this, [&target](QWidget* w) {
          if (auto b = qobject_cast<QPushButton*>(w); b && b->isDefault() && !target) target = b;
        });
      }
      if (!target) {
        OnCommand(kIdOk, kBnClicked);
      } else if (target->isEnabled() && target->isVisibleTo(this)) {
        // A button of a nested dialog (a page) is that dialog's command.
        auto owner = const_cast<Dialog*>(owningDialog(target));
        // The command is sent straight to the owner for a button with an id; click() serves
        // buttons without one. Doing both would run the handler twice, since wireControl connects
        // clicked to OnCommand.
        if (int id = controlId(target); id && owner)
          owner->OnCommand(id, kBnClicked);
        else
          target->click();
      }
      return;
    }
  }
  QWidget::keyPressEvent(e);
}

void Dialog::closeEvent(QCloseEvent* e) {
  if (ending_ || !isWindow()) {
    e->accept();
    return;
  }
  // The close is refused and handed to OnClose, so that the Cancel handling decides. If it agrees,
  // EndDialog hides the window.
  e->ignore();
  OnClose();
}

void Dialog::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  // The bars must be laid out first, because GetClientRect subtracts their current width and
  // height from the size reported to OnSize.
  layoutScrollBars();
  Rect c = GetClientRect();
  OnSize(isMaximized() ? kSizeMaximized : kSizeRestored, c.Width(), c.Height());
}

void Dialog::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange) {
    if (isMinimized()) {
      OnSize(kSizeMinimized, 0, 0);
    } else {
      Rect c = GetClientRect();
      OnSize(isMaximized() ? kSizeMaximized : kSizeRestored, c.Width(), c.Height());
    }
  }
}

// ---------------------------------------------------------------- DDX / DDV

void DDX_Text(DataExchange& dx, int id, std::string& value) {
  QWidget* w = dx.PrepareEditCtrl(id);
  if (!w) return;
  if (dx.m_bSaveAndValidate)
    value = ss(widgetText(w));
  else
    setWidgetText(w, qs(value));
}

namespace {
// Shared by the integer DDX_Text overloads. The text is parsed as 64 bits and then checked against
// T, so 2147483648 in an int field parses but is refused. On failure failWith throws and `value`
// keeps its old content.
template <class T>
void ddxInteger(DataExchange& dx, int id, T& value, bool isSigned, const char* message) {
  QWidget* w = dx.PrepareEditCtrl(id);
  if (!w) return;
  if (!dx.m_bSaveAndValidate) {
    setWidgetText(w, QString::fromStdString(std::to_string(value)));
    return;
  }
  long long v = 0;
  if (!parseInteger(ss(widgetText(w)), isSigned, v) || v < static_cast<long long>(std::numeric_limits<T>::min()) ||
      (v > 0 && static_cast<unsigned long long>(v) > static_cast<unsigned long long>(std::numeric_limits<T>::max())))
    failWith(dx, message);
  value = static_cast<T>(v);
}
}  // namespace

void DDX_Text(DataExchange& dx, int id, int& value) { ddxInteger(dx, id, value, true, "Please enter an integer."); }
void DDX_Text(DataExchange& dx, int id, unsigned& value) {
  ddxInteger(dx, id, value, false, "Please enter a positive integer.");
}
void DDX_Text(DataExchange& dx, int id, long long& value) {
  ddxInteger(dx, id, value, true, "Please enter an integer.");
}

void DDX_Text(DataExchange& dx, int id, double& value) {
  QWidget* w = dx.PrepareEditCtrl(id);
  if (!w) return;
  if (!dx.m_bSaveAndValidate) {
    setWidgetText(w, QString::number(value, 'g', 15));
    return;
  }
  std::string t = nbx::text::trim(ss(widgetText(w)));
  char* end = nullptr;
  errno = 0;
  double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
  // The empty test must come first: `end` is still null then and must not be dereferenced.
  // Requiring `end` at the terminator refuses "1.5x", and isfinite refuses "inf" and "nan", which
  // strtod accepts.
  if (t.empty() || errno == ERANGE || *end != '\0' || !std::isfinite(v)) failWith(dx, "Please enter a number.");
  value = v;
}

// Exchanges 0 for unchecked, 1 for checked and 2 for partially checked. Buttons other than check
// boxes have no third state and show any value but 0 as checked.
void DDX_Check(DataExchange& dx, int id, int& value) {
  QWidget* w = dx.PrepareCtrl(id);
  auto b = qobject_cast<QAbstractButton*>(w);
  if (!b) return;
  auto c = qobject_cast<QCheckBox*>(b);
  if (dx.m_bSaveAndValidate) {
    if (c)
      value = c->checkState() == Qt::Checked ? 1 : c->checkState() == Qt::PartiallyChecked ? 2 : 0;
    else
      value = b->isChecked() ? 1 : 0;
  } else if (c) {
    c->setCheckState(value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
  } else {
    b->setChecked(value != 0);
  }
}

void DDX_Check(DataExchange& dx, int id, bool& value) {
  int v = value ? 1 : 0;
  DDX_Check(dx, id, v);
  // A partially checked box reads as 2 and so becomes true.
  value = v != 0;
}

// The value is the zero-based place within the group that starts at `id`, or -1 when nothing is
// checked. In a group of three with the second one checked it reads 1; showing -1 clears them all.
void DDX_Radio(DataExchange& dx, int id, int& value) {
  auto first = qobject_cast<QRadioButton*>(dx.PrepareCtrl(id));
  if (!first) return;
  auto group = radioGroup(first);
  if (dx.m_bSaveAndValidate) {
    value = -1;
    for (size_t i = 0; i < group.size(); ++i)
      if (group[i]->isChecked()) value = static_cast<int>(i);
    return;
  }
  for (size_t i = 0; i < group.size(); ++i) {
    QRadioButton* r = group[i];
    bool excl = r->autoExclusive();
    r->setAutoExclusive(false);
    r->setChecked(static_cast<int>(i) == value);
    r->setAutoExclusive(excl);
  }
}

void DDX_CBIndex(DataExchange& dx, int id, int& index) {
  auto c = qobject_cast<QComboBox*>(dx.PrepareCtrl(id));
  if (!c) return;
  if (dx.m_bSaveAndValidate)
    index = c->currentIndex();
  else
    c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

namespace {
// A combo box's text: read, or shown as its first item that begins with it (`prefix`) or equals it,
// case aside; else as the edit's text of an editable box.
void comboString(DataExchange& dx, int id, std::string& value, bool prefix) {
  auto c = qobject_cast<QComboBox*>(dx.PrepareCtrl(id));
  if (!c) return;
  if (dx.m_bSaveAndValidate) {
    value = ss(c->currentText());
    return;
  }
  QString v = qs(value);
  for (int i = 0; i < c->count(); ++i) {
    const QString item = c->itemText(i);
    if (prefix ? item.startsWith(v, Qt::CaseInsensitive) : item.compare(v, Qt::CaseInsensitive) == 0) {
      c->setCurrentIndex(i);
      return;
    }
  }
  // Without a matching item a box that cannot be edited keeps its present selection.
  if (c->isEditable()) c->setEditText(v);
}
}  // namespace

void DDX_CBString(DataExchange& dx, int id, std::string& value) { comboString(dx, id, value, true); }

void DDX_CBStringExact(DataExchange& dx, int id, std::string& value) { comboString(dx, id, value, false); }

// Reading gives 0 when nothing is selected, the same as for an item whose data is 0. Showing data
// that no item has clears the selection, as findItemData then returns -1.
void DDX_CBItemData(DataExchange& dx, int id, std::uintptr_t& data) {
  auto c = qobject_cast<QComboBox*>(dx.PrepareCtrl(id));
  if (!c) return;
  if (dx.m_bSaveAndValidate)
    data = c->currentIndex() >= 0 ? itemData(c, c->currentIndex()) : 0;
  else
    c->setCurrentIndex(findItemData(c, data));
}

// An item can be current without being selected, for instance after clearSelection, so both are
// tested before the row counts as chosen.
void DDX_LBIndex(DataExchange& dx, int id, int& index) {
  auto l = qobject_cast<QListWidget*>(dx.PrepareCtrl(id));
  if (!l) return;
  if (dx.m_bSaveAndValidate)
    index = l->currentItem() && l->currentItem()->isSelected() ? l->currentRow() : -1;
  else if (index >= 0 && index < l->count())
    l->setCurrentRow(index);
  else
    l->clearSelection();
}

void DDX_LBString(DataExchange& dx, int id, std::string& value) {
  auto l = qobject_cast<QListWidget*>(dx.PrepareCtrl(id));
  if (!l) return;
  if (dx.m_bSaveAndValidate) {
    value = l->currentItem() && l->currentItem()->isSelected() ? ss(l->currentItem()->text()) : std::string();
    return;
  }
  QString v = qs(value);
  for (int i = 0; i < l->count(); ++i) {
    if (l->item(i)->text().startsWith(v, Qt::CaseInsensitive)) {
      l->setCurrentRow(i);
      return;
    }
  }
}

// Must come right after the DDX call for the same control, because it works on the last prepared
// id. When showing, it limits typing in a line edit; when reading, it counts characters and not
// bytes, so accented letters count once.
void DDV_MaxChars(DataExchange& dx, const std::string& value, int maxChars) {
  if (!dx.m_bSaveAndValidate) {
    if (dx.m_pDlgWnd && dx.lastControlId())
      if (auto e = qobject_cast<QLineEdit*>(dx.m_pDlgWnd->GetDlgItem(dx.lastControlId()))) e->setMaxLength(maxChars);
    return;
  }
  if (countChars(value) > static_cast<size_t>(maxChars))
    failWith(dx, insertArgs("Please enter no more than %1 characters.", {std::to_string(maxChars)}));
}

// Both bounds are allowed values, and nothing is checked while showing. Call it after the matching
// DDX_Text, so that a failure puts the focus on that control.
void DDV_MinMaxInt(DataExchange& dx, long long value, long long minValue, long long maxValue) {
  if (dx.m_bSaveAndValidate && (value < minValue || value > maxValue))
    failWith(dx, insertArgs("Please enter an integer between %1 and %2.",
                            {std::to_string(minValue), std::to_string(maxValue)}));
}

void DDV_MinMaxUInt(DataExchange& dx, unsigned long long value, unsigned long long minValue,
                    unsigned long long maxValue) {
  if (dx.m_bSaveAndValidate && (value < minValue || value > maxValue))
    failWith(dx, insertArgs("Please enter an integer between %1 and %2.",
                            {std::to_string(minValue), std::to_string(maxValue)}));
}

// ---------------------------------------------------------------- item data

int addStringWithData(QComboBox* combo, const std::string& text, std::uintptr_t data) {
  // QComboBox keeps the extra value under Qt::UserRole, which is also what its itemData reads by
  // default. The number is stored as an unsigned 64-bit integer so a pointer-sized value fits.
  combo->addItem(qs(text), QVariant::fromValue<qulonglong>(data));
  return combo->count() - 1;
}

void setItemData(QComboBox* combo, int index, std::uintptr_t data) {
  combo->setItemData(index, QVariant::fromValue<qulonglong>(data));
}

std::uintptr_t itemData(const QComboBox* combo, int index) {
  return static_cast<std::uintptr_t>(combo->itemData(index).toULongLong());
}

// Returns the first match when several items carry the same data, and -1 when none does.
int findItemData(const QComboBox* combo, std::uintptr_t data) {
  for (int i = 0; i < combo->count(); ++i)
    if (itemData(combo, i) == data) return i;
  return -1;
}

int addStringWithData(QListWidget* list, const std::string& text, std::uintptr_t data) {
  // Passing the list to the constructor appends the item and gives the list ownership, which is
  // why the last index is the new one.
  auto item = new QListWidgetItem(qs(text), list);
  item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(data));
  return list->count() - 1;
}

void setItemData(QListWidget* list, int index, std::uintptr_t data) {
  if (QListWidgetItem* item = list->item(index)) item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(data));
}

std::uintptr_t itemData(const QListWidget* list, int index) {
  QListWidgetItem* item = list->item(index);
  return item ? static_cast<std::uintptr_t>(item->data(Qt::UserRole).toULongLong()) : 0;
}

}  // namespace nbx::ui
