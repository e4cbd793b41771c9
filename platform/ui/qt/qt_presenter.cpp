/*
 * Shows message boxes, text prompts and file dialogs for plain requests and returns plain answers.
 * Each QtPresenter method checks for a QApplication, then builds and runs its dialog inside
 * callOnUiThread(). The lambda writes to locals of the caller by reference, so it must have
 * finished when that call returns. Owners travel as integers, which ownerWidget() turns back into
 * widgets.
 */
#include "platform/ui/qt_presenter.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QStringList>
#include <QVBoxLayout>

#include <cstdio>
#include <mutex>

#include "platform/ui/fit.h"
#include "platform/ui/ui_thread.h"

namespace nbx::ui {
namespace {

// Held while the resolver runs, and not recursive: a resolver must not call ownerWidget() or
// setOwnerResolver().
std::mutex g_resolverMu;
std::function<QWidget*(std::uintptr_t)> g_resolver;

// A zero or unknown owner falls back on the active window, which is null when the application has
// none.
QWidget* parentFor(std::uintptr_t owner) {
  if (QWidget* w = ownerWidget(owner)) return w;
  return QApplication::activeWindow();
}

QString captionOf(const std::string& caption) {
  return QString::fromStdString(caption.empty() ? applicationTitle() : caption);
}

struct ButtonSpec {
  QMessageBox::StandardButton button;
  int answer;
};

// The order matters: the default button in the style is a position in this list. An unknown type
// gets a lone OK.
std::vector<ButtonSpec> buttonsOf(unsigned style) {
  switch (style & kMbTypeMask) {
    case kMbOkCancel: return {{QMessageBox::Ok, kIdOk}, {QMessageBox::Cancel, kIdCancel}};
    case kMbAbortRetryIgnore:
      return {{QMessageBox::Abort, kIdAbort}, {QMessageBox::Retry, kIdRetry}, {QMessageBox::Ignore, kIdIgnore}};
    case kMbYesNoCancel:
      return {{QMessageBox::Yes, kIdYes}, {QMessageBox::No, kIdNo}, {QMessageBox::Cancel, kIdCancel}};
    case kMbYesNo: return {{QMessageBox::Yes, kIdYes}, {QMessageBox::No, kIdNo}};
    case kMbRetryCancel: return {{QMessageBox::Retry, kIdRetry}, {QMessageBox::Cancel, kIdCancel}};
    default: return {{QMessageBox::Ok, kIdOk}};
  }
}

QMessageBox::Icon iconOf(unsigned style) {
  switch (style & kMbIconMask) {
    case kMbIconError: return QMessageBox::Critical;
    case kMbIconQuestion: return QMessageBox::Question;
    case kMbIconWarning: return QMessageBox::Warning;
    case kMbIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// The prompt window: the question, one edit ("answer"), OK (1) and Cancel (2).
class PromptDialog : public QDialog {
 public:
  PromptDialog(const PromptRequest& r, QWidget* parent) : QDialog(parent) {
    setWindowTitle(captionOf(r.caption));
    auto layout = new QVBoxLayout(this);
    auto label = new QLabel(QString::fromStdString(r.text), this);
    label->setObjectName("question");
    layout->addWidget(label);
    edit = new QLineEdit(this);
    edit->setObjectName("answer");
    if (r.secret) {
      edit->setEchoMode(QLineEdit::Password);
      edit->setAttribute(Qt::WA_InputMethodEnabled, false);
      edit->setContextMenuPolicy(Qt::NoContextMenu);
    }
    layout->addWidget(edit);
    auto box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    box->button(QDialogButtonBox::Ok)->setObjectName(QString::number(kIdOk));
    box->button(QDialogButtonBox::Cancel)->setObjectName(QString::number(kIdCancel));
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    setObjectName("prompt");
  }
  QLineEdit* edit;
};

// Eats Escape and the close request of a box that has no Cancel button.
class NoEscape : public QObject {
 public:
  using QObject::QObject;
  // The close event is ignored as well as filtered, because Qt closes the window if the event is
  // still accepted.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) return true;
    if (e->type() == QEvent::Close && o == parent()) {
      e->ignore();
      return true;
    }
    return false;
  }
};

}  // namespace

// The number is only compared with the addresses of live widgets, not turned back into a pointer,
// so one from a deleted widget does no harm in that search.
std::uintptr_t ownerHandle(const QWidget* w) { return reinterpret_cast<std::uintptr_t>(w); }

QWidget* ownerWidget(std::uintptr_t owner) {
  if (owner == 0) return nullptr;
  {
    std::lock_guard lock(g_resolverMu);
    if (g_resolver)
      if (QWidget* w = g_resolver(owner)) return w;
  }
  // Only a widget that still lives is taken.
  for (QWidget* w : QApplication::allWidgets())
    if (reinterpret_cast<std::uintptr_t>(w) == owner) return w;
  return nullptr;
}

// An empty function takes the resolver away; ownerWidget() then searches the live widgets alone.
void setOwnerResolver(std::function<QWidget*(std::uintptr_t)> resolver) {
  std::lock_guard lock(g_resolverMu);
  g_resolver = std::move(resolver);
}

// Each button's object name carries its answer id, which messageBox() reads back from the clicked
// button.
QMessageBox* buildMessageBox(const MessageRequest& r, QWidget* parent) {
  auto box = new QMessageBox(iconOf(r.style), captionOf(r.caption), QString::fromStdString(r.text),
                             QMessageBox::NoButton, parent);
  box->setObjectName("messagebox");
  const auto kinds = buttonsOf(r.style);
  std::vector<QPushButton*> buttons;
  QPushButton* escape = nullptr;
  for (const auto& s : kinds) {
    QPushButton* b = box->addButton(s.button);
    b->setObjectName(QString::number(s.answer));
    buttons.push_back(b);
    // Escape gives Cancel, or the only button of a box that has just one.
    if (s.answer == kIdCancel || kinds.size() == 1) escape = b;
  }
  // The default's position starts at bit 8: a masked value of 0x100 gives 1, the second button. A
  // position past the last button falls back on the first.
  size_t def = (r.style & kMbDefMask) >> 8;
  box->setDefaultButton(buttons[def < buttons.size() ? def : 0]);
  // The box sizes itself to its text: a spacer as wide as the title bar needs keeps the caption whole.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    // The spacer leaves out the margins, which the layout adds itself: a title of 300 with margins
    // of 20 in all needs 280.
    const int title = TitleBarWidth(box, box->windowTitle());
    const int margins = grid->contentsMargins().left() + grid->contentsMargins().right();
    if (title > margins)
      grid->addItem(new QSpacerItem(title - margins, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                    grid->columnCount());
  }
  // Without Cancel (Yes/No, Abort/Retry/Ignore) Escape answers nothing: the box stays.
  if (escape)
    box->setEscapeButton(escape);
  else
    box->installEventFilter(new NoEscape(box));
  return box;
}

static bool haveApplication(const char* what) {
  // The cast also fails for a QCoreApplication, under which Qt ends the program when a widget is
  // created.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
  std::fprintf(stderr, "presenter: no application window system for a %s\n", what);
  return false;
}

int QtPresenter::messageBox(const MessageRequest& r) {
  // Stands when there is no application, or when the box closes without a clicked button.
  int answer = defaultAnswer(r.style);
  if (!haveApplication("message box")) return answer;
  callOnUiThread([&] {
    QMessageBox* box = buildMessageBox(r, parentFor(r.owner));
    // A box that asks is answered with the arrow, also under a wait cursor.
    const bool waiting = QApplication::overrideCursor() != nullptr;
    if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
    box->exec();
    if (waiting) QApplication::restoreOverrideCursor();
    bool ok = false;
    if (QAbstractButton* b = box->clickedButton()) {
      int id = b->objectName().toInt(&ok);
      if (ok) answer = id;
    }
    delete box;
  });
  return answer;
}

// No value means cancelled or no application; an accepted empty line is an empty string.
std::optional<std::string> QtPresenter::prompt(const PromptRequest& r) {
  std::optional<std::string> answer;
  if (!haveApplication("prompt")) return answer;
  callOnUiThread([&] {
    PromptDialog d(r, parentFor(0));
    if (d.exec() == QDialog::Accepted) answer = d.edit->text().toStdString();
    // Runs on Cancel too, so the typed text does not stay in the edit.
    d.edit->clear();
  });
  return answer;
}

// Turns pairs of description and patterns into Qt's form: "Text|*.txt;*.log||" becomes "Text
// (*.txt *.log)", and the empty pair after it ends the list. A filter without a bar is passed on
// as it is.
QString qtFileFilter(const std::string& filter) {
  QString f = QString::fromStdString(filter);
  if (!f.contains('|')) return f;
  QStringList parts = f.split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString desc = parts[i].trimmed();
    QString patterns = parts[i + 1].trimmed();
    if (desc.isEmpty() && patterns.isEmpty()) break;
    patterns.replace(';', ' ');
    // A description that already ends in its patterns is not given them twice: "Text
    // (*.txt)|*.txt" stays "Text (*.txt)".
    if (desc.endsWith('(' + patterns + ')'))
      out << desc;
    else
      out << desc + " (" + patterns + ")";
  }
  return out.join(";;");
}

std::optional<std::string> QtPresenter::chooseFile(const FileRequest& r) {
  std::optional<std::string> answer;
  if (!haveApplication("file dialog")) return answer;
  callOnUiThread([&] {
    QFileDialog d(parentFor(0), captionOf(r.caption));
    d.setObjectName("filedialog");
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    d.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    d.setFileMode(r.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QString filter = qtFileFilter(r.filter);
    if (!filter.isEmpty()) d.setNameFilter(filter);
    if (!r.initialPath.empty()) {
      QFileInfo info(QString::fromStdString(r.initialPath));
      // A folder is opened as it is; for other paths the parent folder opens with the file name
      // filled in, which need not exist yet.
      if (info.isDir()) {
        d.setDirectory(info.absoluteFilePath());
      } else {
        d.setDirectory(info.absolutePath());
        d.selectFile(info.fileName());
      }
    }
    if (d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty()) answer = d.selectedFiles().first().toStdString();
  });
  return answer;
}

}  // namespace nbx::ui
