#pragma once
// Data-exchange validations shared by the console's dialogs.
#include <string>

namespace nbx::ui {
class DataExchange;
}

// When the dialog saves: trims blanks at both ends of `text` (the trimmed text is kept); when it is
// then empty, shows string `id` with the exclamation icon and fails the exchange (the dialog stays
// open on the control prepared last).
void DDV_NonEmptyText(nbx::ui::DataExchange& dx, std::string& text, unsigned id, int help = -1);
