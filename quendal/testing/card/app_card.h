#pragma once
// The card on the application object, as the start-up leaves it: a software token of the card
// module, the card layer open, the slot's session logged in and held by the application, the
// delegate thread of that slot, and the manager key on the card.
#include <functional>
#include <string>

#include "platform/testing/tokens.h"

class CCryptoSession;
class CQuendalApp;

namespace nbx::test {

// The application's threads mutex, idle-wait event and delegate mutex, as the start-up makes them.
void MakeAppThreadObjects(CQuendalApp& app);

class AppCard {
 public:
  // "kavrik.dll" opens an LKC4 card ("NBX", its slot found by label); any other module an LKC2 card
  // ("NBX CARD") on slot 0. `beforeThreads` runs once the session is the application's and before
  // the delegate thread starts; its false answer ends the opening there. False when a step fails,
  // failure() naming it.
  bool Open(CQuendalApp& app, const std::string& module = "kavrik.dll",
            const std::function<bool()>& beforeThreads = {});
  // Stops the application's delegate threads and closes the card layer once opened.
  void Close(CQuendalApp& app);

  const Token& token() const { return token_; }
  int slot() const { return slot_; }
  CCryptoSession* session() const { return session_; }  // held by the application
  bool layerOpen() const { return layerOpen_; }
  const std::string& failure() const { return failure_; }

 private:
  bool Fail(std::string step);

  Token token_;
  int slot_ = -1;
  CCryptoSession* session_ = nullptr;
  bool layerOpen_ = false;
  std::string failure_;
};

}  // namespace nbx::test
