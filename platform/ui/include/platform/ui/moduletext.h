#pragma once
// One module's texts and message boxes. A module names its string table once and declares
//
//   inline constexpr char kViewStrings[] = "nbx_tree_views";
//   using ViewText = nbx::ui::ModuleText<kViewStrings, RegisterViewStrings, AppTitle>;
//
// then writes ViewText::text(IDS_X), ViewText::format(IDS_X, {a, b}) and
// ViewText::message(IDS_X, kMbYesNo, {a}). `Register`, when given, is called before every lookup
// (it registers the table once); `Caption`, when given, gives the boxes' caption, otherwise the
// application's title is used. Free of Qt.
#include <string>
#include <vector>

#include "platform/base/format.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"

namespace nbx::ui {

// The defaults: nothing to register, and an empty caption (the application's title).
inline void noStringsToRegister() {}
inline std::string defaultCaption() { return {}; }

template <const char* Module, void (*Register)() = noStringsToRegister, std::string (*Caption)() = defaultCaption>
struct ModuleText {
  static constexpr const char* kModule = Module;

  static std::string text(unsigned id) {
    Register();
    return loadString(Module, id);
  }

  static std::string format(unsigned id, const std::vector<std::string>& args = {}) { return insertArgs(text(id), args); }

  // The box of string `id` of this module (placeholders %1... filled from `args`); its answer.
  static int message(unsigned id, unsigned style = kMbOk, const std::vector<std::string>& args = {}) {
    Register();
    ResourceScope scope(Module);
    return messageBoxId(id, style, args, Caption());
  }
};

}  // namespace nbx::ui
