#pragma once
// What the manager backup commands ask of the main frame, with working defaults: no frame, no
// cursor; a command's right through the users and rights library with the command's right number.
#include <string>

class CBackupFrameHooks {
 public:
  virtual ~CBackupFrameHooks() = default;
  // The frame's wait cursor with its busy flag (wait), or the arrow cursor.
  virtual void SetFrameCursor(bool wait) {}
  // Non-zero when the logged-in user holds the right of the command.
  virtual int CheckCommandUIRight(unsigned commandId);
};
CBackupFrameHooks& GetBackupFrameHooks();
// Installs the hooks (not owned); null restores the defaults.
void SetBackupFrameHooks(CBackupFrameHooks* hooks);

// "%s[%s %s].%s" of the base word, date, time and extension, colons made blanks and "/" made "-".
std::string MakeBackupFileName(const std::string& base, const std::string& date, const std::string& time,
                               const std::string& extension);
