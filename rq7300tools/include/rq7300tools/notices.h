#pragma once
// What the installation checks and the card waits show the operator beyond message boxes. The
// console installs the dialogs part's windows (`RQ7300DialogNotices`); without them (or without a
// widget user interface) a check's notice is a message box of the presenter and a wait at the safe
// pad shows nothing. Qt-free.
#include <string>

class QWidget;

struct RQ7300Notices {
  // The start-up mismatch notices, modal; each answers false when it showed nothing.
  bool (*cdIncompatible)(const std::string& installed, const std::string& minimum) = nullptr;
  bool (*softIncompatible)(const std::string& loaded, const std::string& expected, int slot) = nullptr;
  bool (*cardNotInstalled)(const std::string& cip, const std::string& iop, const std::string& hardware,
                           const std::string& firmware, const std::string& software, int slot) = nullptr;
  // A modeless notice (template, text of the string table) over a disabled `parent` while a card
  // operation waits at the safe pad; closeWait ends it. nullptr when nothing is shown.
  void* (*openWait)(int templateId, unsigned textId, QWidget* parent, const std::string& title) = nullptr;
  void (*closeWait)(void* wait) = nullptr;
};

// Installs the notices (not owned; nullptr removes them).
void SetRQ7300Notices(const RQ7300Notices* notices);
const RQ7300Notices* GetRQ7300Notices();
