#pragma once
// A presenter that prints each box on standard error, so a death test sees what was shown.
#include <cstdio>

#include "platform/ui/presenter.h"

struct PrintingPresenter : nbx::ui::ScriptedPresenter {
  int messageBox(const nbx::ui::MessageRequest& r) override {
    std::fprintf(stderr, "BOX %u: %s\n", r.style, r.text.c_str());
    return nbx::ui::kIdOk;
  }
  // Installs one for the rest of the process (the death test's child).
  static void install() {
    static PrintingPresenter p;
    nbx::ui::setPresenter(&p);
  }
};
