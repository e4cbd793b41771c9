#pragma once
// Message boxes of a sheet that runs without blocking the console: the sheet window is disabled
// while the box is up, then enabled again and given the keyboard focus.
#include <string>
#include <vector>

#include "platform/ui/presenter.h"

namespace nbx::ui {
class Dialog;
}

// The sheet of a page (the window itself when it is no page).
nbx::ui::Dialog& SheetWindowOf(nbx::ui::Dialog& window);
// String `id` of `module`'s table (default the sheets' table), %1.. from args; exclamation icon by
// default. The button pressed.
int ShowSheetMessage(nbx::ui::Dialog& window, const char* module, unsigned id, unsigned type,
                     const std::vector<std::string>& args = {});
int ShowPageMessage(nbx::ui::Dialog& page, unsigned id, const std::vector<std::string>& args = {},
                    unsigned type = nbx::ui::kMbIconWarning);
int ShowSheetText(nbx::ui::Dialog& window, const std::string& text, unsigned type);
