#pragma once
// The ZOD key status window, one per card kind: dialog 327 (LKC2: the corrupted line and four pool
// lines) and dialog 390 (LKC4: the corrupted line, four session and four token pool lines). The
// main frame creates the card kind's one hidden and keeps it; the pool events show, refresh and
// hide it (keys/zodpools.h). It has no Close command: closing it hides it.
#include <atomic>
#include <string>
#include <vector>

#include "keys/zodpools.h"
#include "platform/ui/dialog.h"

class CZodNotificationDialogBase : public nbx::ui::Dialog, public ZodNotificationWindow {
 public:
  std::vector<std::string>& StatusTexts() override { return m_texts; }
  bool IsWindowVisible() const override { return m_visible.load(); }
  void Present(const std::vector<std::string>& texts, bool show) override;
  // The status line controls in text order.
  const std::vector<int>& StatusControls() const { return m_controls; }

 protected:
  CZodNotificationDialogBase(int templateId, QWidget* parent, std::vector<int> controls);
  bool OnInitDialog() override;
  void OnClose() override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  std::vector<int> m_controls;
  std::vector<std::string> m_texts;
  std::atomic<bool> m_visible{false};
};

class CZodNotificationDialog : public CZodNotificationDialogBase {
 public:
  explicit CZodNotificationDialog(QWidget* parent = nullptr);
};

class CZodNotificationDialogLKC4 : public CZodNotificationDialogBase {
 public:
  explicit CZodNotificationDialogLKC4(QWidget* parent = nullptr);
};

// The card kind's window, created hidden with `parent`; null when it cannot be created.
CZodNotificationDialogBase* CreateZodNotificationDialog(QWidget* parent, bool lkc4);
