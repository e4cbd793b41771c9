#pragma once
// A test's card world, for the tests and benchmarks of the card users: its own temporary home, a
// scripted presenter in force, software tokens made for the configured card module, and the card
// layer opened over them with a logged-in session on the first slot. Everything is closed, in
// reverse order, when the object goes.
//
//   nbx::test::CardSession card;
//   ASSERT_TRUE(card.open(kLkc4ModuleName));
//   use(*card.session); EXPECT_EQ(card.messageTexts(), ...);
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"
#include "platform/ui/presenter.h"

class CCryptoSession;

namespace nbx::test {

class CardSession {
 public:
  // `onTmpfs`: the home (and so the token folder) under /dev/shm.
  explicit CardSession(bool onTmpfs = true);
  ~CardSession();
  CardSession(const CardSession&) = delete;
  CardSession& operator=(const CardSession&) = delete;

  // Sets the logical card module, makes one token for each label (all with `userPin`), opens the
  // card layer and, with `withSession`, a session on the first slot. False (with a test failure
  // where a token could not be made) when any step fails.
  bool open(const std::string& module, const std::vector<std::string>& labels = {"NBX CARD"},
            const std::string& userPin = "1234", bool withSession = true);
  // Closes the session and the card layer (the destructor does it too).
  void close();

  // The texts of the message boxes shown so far.
  std::vector<std::string> messageTexts() const;
  const Token& token() const { return tokens.front(); }

  TempHome home;
  nbx::ui::ScriptedPresenter ui;
  std::vector<Token> tokens;
  std::unique_ptr<CCryptoSession> session;

 private:
  nbx::ui::PresenterScope scope_{ui};
  bool opened_ = false;
};

}  // namespace nbx::test
