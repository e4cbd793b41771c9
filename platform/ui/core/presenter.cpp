/*
 * Routes message boxes to the installed presenter, or to a built-in scripted one when none is
 * installed. The free functions fill a MessageRequest, taking the application title for an empty
 * caption, and hand it on. ScriptedPresenter records a question first and then answers it from its
 * queue; a message box with an empty queue goes to the handler, then to the default button. Its
 * queues and records share one mutex.
 */
#include "platform/ui/presenter.h"

#include <atomic>
#include <deque>
#include <optional>
#include <utility>

#include "platform/base/format.h"
#include "platform/ui/strings.h"

namespace nbx::ui {
namespace {

std::atomic<Presenter*> g_presenter{nullptr};
std::mutex g_titleMu;
std::string g_title = "nbx";

ScriptedPresenter& fallback() {
  static ScriptedPresenter p;
  return p;
}

// The first queued answer, taken; none when the queue is empty.
std::optional<std::string> takeAnswer(std::deque<std::optional<std::string>>& answers) {
  if (answers.empty()) return std::nullopt;
  // Two kinds of nothing look alike to the caller: an empty queue and a queued nullopt both read
  // as a cancelled question.
  auto a = std::move(answers.front());
  answers.pop_front();
  return a;
}

}  // namespace

Presenter& presenter() {
  Presenter* p = g_presenter.load();
  return p ? *p : fallback();
}

Presenter* setPresenter(Presenter* p) { return g_presenter.exchange(p); }

void setApplicationTitle(std::string title) {
  std::lock_guard lock(g_titleMu);
  g_title = std::move(title);
}

std::string applicationTitle() {
  std::lock_guard lock(g_titleMu);
  return g_title;
}

int messageBox(const std::string& text, unsigned style, const std::string& caption, std::uintptr_t owner) {
  MessageRequest r;
  r.owner = owner;
  r.text = text;
  r.caption = caption.empty() ? applicationTitle() : caption;
  r.style = style;
  return presenter().messageBox(r);
}

int messageBoxId(unsigned id, unsigned style, const std::vector<std::string>& args, const std::string& caption,
                 std::uintptr_t owner) {
  MessageRequest r;
  r.owner = owner;
  r.stringId = id;
  r.module = resourceModule();
  r.text = insertArgs(loadString(id), args);
  r.caption = caption.empty() ? applicationTitle() : caption;
  r.style = style;
  return presenter().messageBox(r);
}

// The low bits pick the row and the default-button bits the column. For kMbYesNo | kMbDefButton2,
// 0x104, type is 4 and def is 1, which gives kIdNo. Rows with fewer than three buttons repeat
// their last one, so a column past the end still gives a real button; unknown types count as OK.
int defaultAnswer(unsigned style) {
  static const int kButtons[][3] = {
      {kIdOk, kIdOk, kIdOk},             {kIdOk, kIdCancel, kIdCancel},      {kIdAbort, kIdRetry, kIdIgnore},
      {kIdYes, kIdNo, kIdCancel},        {kIdYes, kIdNo, kIdNo},             {kIdRetry, kIdCancel, kIdCancel}};
  unsigned type = style & kMbTypeMask;
  unsigned def = (style & kMbDefMask) >> 8;
  if (type > 5) type = 0;
  if (def > 2) def = 0;
  return kButtons[type][def];
}

void ScriptedPresenter::answerMessages(std::initializer_list<int> answers) {
  std::lock_guard lock(mu_);
  messageAnswers_.insert(messageAnswers_.end(), answers);
}

void ScriptedPresenter::answerPrompts(std::initializer_list<std::optional<std::string>> answers) {
  std::lock_guard lock(mu_);
  promptAnswers_.insert(promptAnswers_.end(), answers);
}

void ScriptedPresenter::answerFiles(std::initializer_list<std::optional<std::string>> answers) {
  std::lock_guard lock(mu_);
  fileAnswers_.insert(fileAnswers_.end(), answers);
}

void ScriptedPresenter::onMessage(std::function<int(const MessageRequest&)> f) {
  std::lock_guard lock(mu_);
  onMessage_ = std::move(f);
}

int ScriptedPresenter::messageBox(const MessageRequest& r) {
  std::function<int(const MessageRequest&)> f;
  {
    std::lock_guard lock(mu_);
    Record rec;
    rec.message = r;
    records_.push_back(rec);
    if (!messageAnswers_.empty()) {
      int a = messageAnswers_.front();
      messageAnswers_.pop_front();
      return a;
    }
    // The handler is copied here and called after the lock is released, so it may itself call
    // records() or queue answers. The mutex is not recursive, and calling it under the lock would
    // deadlock.
    f = onMessage_;
  }
  return f ? f(r) : defaultAnswer(r.style);
}

std::optional<std::string> ScriptedPresenter::prompt(const PromptRequest& r) {
  std::lock_guard lock(mu_);
  Record rec;
  rec.isPrompt = true;
  rec.promptRequest = r;
  records_.push_back(rec);
  return takeAnswer(promptAnswers_);
}

std::optional<std::string> ScriptedPresenter::chooseFile(const FileRequest& r) {
  std::lock_guard lock(mu_);
  Record rec;
  rec.isFile = true;
  rec.fileRequest = r;
  records_.push_back(rec);
  return takeAnswer(fileAnswers_);
}

std::vector<ScriptedPresenter::Record> ScriptedPresenter::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::vector<MessageRequest> ScriptedPresenter::messages() const {
  std::lock_guard lock(mu_);
  std::vector<MessageRequest> out;
  for (const auto& r : records_)
    if (!r.isPrompt && !r.isFile) out.push_back(r.message);
  return out;
}

// The message handler stays installed; what goes is the records and the queued answers.
void ScriptedPresenter::clear() {
  std::lock_guard lock(mu_);
  records_.clear();
  messageAnswers_.clear();
  promptAnswers_.clear();
  fileAnswers_.clear();
}

}  // namespace nbx::ui
