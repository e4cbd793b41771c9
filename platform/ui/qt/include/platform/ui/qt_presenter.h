#pragma once
// Stands in for the Windows message box, the operator prompts (PIN pad, passwords, typed answers)
// and the common file dialogs in the running program: the Presenter that shows them with Qt. A box
// gets the buttons, icon and default button of the Windows style bits and answers the Windows
// button codes; each button carries its answer (1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes,
// 7 No) as object name. A secret prompt hides what is typed and clears its edit afterwards. File
// filters may be given in the Windows form ("Text (*.txt)|*.txt|All (*.*)|*.*||").
// Callable from any thread: the question is asked on the user-interface thread and the caller waits.
//
//   nbx::ui::QtPresenter presenter;
//   nbx::ui::PresenterScope scope(presenter);   // for the life of the program's main()
#include <QString>

#include <cstdint>
#include <functional>

#include "platform/ui/presenter.h"

class QWidget;
class QMessageBox;

namespace nbx::ui {

class QtPresenter : public Presenter {
 public:
  int messageBox(const MessageRequest& r) override;
  std::optional<std::string> prompt(const PromptRequest& r) override;
  std::optional<std::string> chooseFile(const FileRequest& r) override;
};

// The owner value of a request for this widget, and back (nullptr when no such widget lives).
std::uintptr_t ownerHandle(const QWidget* w);
QWidget* ownerWidget(std::uintptr_t owner);
// Lets the window table map its own handles to widgets (consulted first).
void setOwnerResolver(std::function<QWidget*(std::uintptr_t)> resolver);

// The message box a request shows (not yet shown): buttons, icon, default and escape button.
QMessageBox* buildMessageBox(const MessageRequest& r, QWidget* parent);
// A Windows filter ("a|b|c|d||") in Qt's form ("a (b);;c (d)"); other filters unchanged.
QString qtFileFilter(const std::string& filter);

}  // namespace nbx::ui
