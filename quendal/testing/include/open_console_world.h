#pragma once
// The console's test world outside a test fixture (the benchmarks): open for the object's life,
// its parts public; `ok` false when the card could not be opened.
#include "console_world.h"
#include "journal/journal.h"

namespace nbx::test {

template <class Host, class App>
class OpenConsoleWorld : public ConsoleWorld<Host, App> {
  using World = ConsoleWorld<Host, App>;

 public:
  explicit OpenConsoleWorld(const ConsoleWiring& wiring = {}) {
    this->OpenWorld(wiring);
    ok = this->session_ != nullptr;
  }
  ~OpenConsoleWorld() {
    this->CloseWorld();
    nbx::journal::close();  // the journal's file lives in the home
  }
  OpenConsoleWorld(const OpenConsoleWorld&) = delete;
  OpenConsoleWorld& operator=(const OpenConsoleWorld&) = delete;

  bool ok = false;

  using World::app_;
  using World::doc_;
  using World::home_;
  using World::host_;
  using World::session_;
  using World::state_;
  using World::token_;
};

}  // namespace nbx::test
