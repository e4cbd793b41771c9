#pragma once
// Stands in for MessageBox and the other modal questions the system asks the operator (PIN pad,
// prompts, file choosers). Every such question goes through one Presenter: the program installs the
// Qt one, tests install a ScriptedPresenter that records each question and gives set answers.
// This header is free of Qt.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/scoped.h"

namespace nbx::ui {

// Message box style bits, as callers pass them.
enum : unsigned {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbAbortRetryIgnore = 0x2,
  kMbYesNoCancel = 0x3,
  kMbYesNo = 0x4,
  kMbRetryCancel = 0x5,
  kMbTypeMask = 0xF,
  kMbIconError = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconWarning = 0x30,
  kMbIconInformation = 0x40,
  kMbIconMask = 0xF0,
  kMbDefButton1 = 0x000,
  kMbDefButton2 = 0x100,
  kMbDefButton3 = 0x200,
  kMbDefMask = 0xF00,
};

// Answers.
enum : int { kIdOk = 1, kIdCancel = 2, kIdAbort = 3, kIdRetry = 4, kIdIgnore = 5, kIdYes = 6, kIdNo = 7 };

struct MessageRequest {
  std::uintptr_t owner = 0;  // window handle of the owner, 0 for the main window
  unsigned stringId = 0;     // 0 when the text was given directly
  std::string module;        // string table the id was taken from
  std::string text;          // the text shown (placeholders already filled)
  std::string caption;       // empty: the application title
  unsigned style = 0;
};

struct PromptRequest {
  std::string kind;     // what is asked, e.g. "pin", "password", "text"
  std::string caption;
  std::string text;
  bool secret = false;  // typed characters are hidden and never recorded
};

struct FileRequest {
  bool save = false;
  std::string caption;
  std::string filter;        // "Text (*.txt)|*.txt||" style or Qt style
  std::string initialPath;
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual int messageBox(const MessageRequest& r) = 0;
  // nullopt when the operator cancels.
  virtual std::optional<std::string> prompt(const PromptRequest& r) = 0;
  virtual std::optional<std::string> chooseFile(const FileRequest& r) = 0;
};

// The presenter in force (a ScriptedPresenter that answers the default button when none is set).
Presenter& presenter();
// Installs `p` (not owned); nullptr restores the default. Returns the previous one.
Presenter* setPresenter(Presenter* p);

// The application title used when a message box has no caption.
void setApplicationTitle(std::string title);
std::string applicationTitle();

// Shows a message box with the given text.
int messageBox(const std::string& text, unsigned style = kMbOk, const std::string& caption = {},
               std::uintptr_t owner = 0);
// Shows the text of string `id` in the current resource module, "%1".."%9" filled from `args`.
int messageBoxId(unsigned id, unsigned style = kMbOk, const std::vector<std::string>& args = {},
                 const std::string& caption = {}, std::uintptr_t owner = 0);

// The answer a box gives when nobody is there to press a button: its default button.
int defaultAnswer(unsigned style);

// Records every question and answers from queues set by the test. Thread-safe. Secret prompts are
// recorded without their answer.
class ScriptedPresenter : public Presenter {
 public:
  struct Record {
    MessageRequest message;
    bool isPrompt = false;
    PromptRequest promptRequest;
    bool isFile = false;
    FileRequest fileRequest;
  };

  void answerMessages(std::initializer_list<int> answers);
  void answerPrompts(std::initializer_list<std::optional<std::string>> answers);
  void answerFiles(std::initializer_list<std::optional<std::string>> answers);
  // Called for each message box with no queued answer; default: the box's default button.
  void onMessage(std::function<int(const MessageRequest&)> f);

  int messageBox(const MessageRequest& r) override;
  std::optional<std::string> prompt(const PromptRequest& r) override;
  std::optional<std::string> chooseFile(const FileRequest& r) override;

  std::vector<Record> records() const;
  std::vector<MessageRequest> messages() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::deque<int> messageAnswers_;
  std::deque<std::optional<std::string>> promptAnswers_, fileAnswers_;
  std::function<int(const MessageRequest&)> onMessage_;
  std::vector<Record> records_;
};

// Installs a presenter for the life of the object and restores the previous one.
using PresenterScope = ScopedInstall<Presenter, setPresenter>;

}  // namespace nbx::ui
