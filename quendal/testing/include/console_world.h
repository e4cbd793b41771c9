#pragma once
// The console's test world: a home of its own, the application object, the model host (installed,
// over a fresh program-wide state and a scripted presenter), the document on the application, a
// software token logged in as the card's slot 0 with the manager key on it, and the journal at its
// fullest. The fixtures of the document, the views and the scripts build on it; what they install
// beyond the model host goes through InstallConsoleWiring. A fixture whose test has less leaves
// parts out (WorldParts, NoApp) and picks the card it needs (model_test::CardChoice).
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "card_test_util.h"
#include "document/document.h"
#include "document/selectivedisplay.h"
#include "journaltext.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"

namespace nbx::test {

// What the console's tests install beyond the model host, in one place (null: the default).
struct ConsoleWiring {
  CDocumentServices* documentServices = nullptr;
};

inline void InstallConsoleWiring(const ConsoleWiring& wiring) { SetDocumentServices(wiring.documentServices); }

// The world's parts beyond the home, the model host and the program-wide state, each in by default.
struct WorldParts {
  bool homeOnTmpfs = true;  // the home under /dev/shm (the token folder with it)
  bool card = true;         // the card's tokens, slot 0 logged in, the manager key on it
  bool document = true;     // the document (doc_), its selective display families made afresh
  bool appDocument = true;  // the document is the application's (with an application and a document)
  bool journal = true;      // the journal closed and set to its fullest
};

// In place of the application object: a world without one.
struct NoApp {};

// In place of a part a world leaves out.
struct NoPart {};

// `App` is the application object, a stand-in that reaches it (SetDocument) or NoApp; `Host` derives
// from TestModelHost.
template <class Host, class App, WorldParts Parts = WorldParts{}>
class ConsoleWorld {
 protected:
  // The parts in; call under ASSERT_NO_FATAL_FAILURE.
  void OpenWorld(const ConsoleWiring& wiring = {}, const model_test::CardChoice& card = {}) {
    if constexpr (Parts.card) {
      ASSERT_TRUE(model_test::OpenSlotZeroCard(card, token_, session_, &second_));
      host_.setSlotManagerKey(0, model_test::MakeTestKnbx(*session_).GetHandle());
    }
    InstallConsoleWiring(wiring);
    if constexpr (kAppDocument) SetAppDocument(&doc_);
    if constexpr (Parts.document) ResetSelectiveDisplayFamilies();
    if constexpr (Parts.journal) UseFullJournal();
  }
  void CloseWorld() {
    if constexpr (Parts.document) {
      doc_.DeleteContents();
      ClearSelectiveDisplayFamilies();
    }
    if constexpr (kAppDocument) SetAppDocument(nullptr);
    InstallConsoleWiring({});
    if constexpr (Parts.card) {
      host_.setSlotManagerKey(0, 0);
      model_test::CloseCard(session_);
    }
  }
  void SetAppDocument(CQuendalDocument* document) {
    if constexpr (requires(App& a) { a.SetDocument(document); })
      app_.SetDocument(document);
    else
      app_.m_pDocument = document;
  }

  static constexpr bool kAppDocument = Parts.appDocument && Parts.document && !std::is_same_v<App, NoApp>;

  nbx::test::TempHome home_{Parts.homeOnTmpfs};
  [[no_unique_address]] App app_;
  Host host_;
  ModelState state_{host_};
  nbx::test::Token token_;
  nbx::test::Token second_;  // the card's second token, when its CardChoice names one
  std::unique_ptr<CCryptoSession> session_;
  [[no_unique_address]] std::conditional_t<Parts.document, CQuendalDocument, NoPart> doc_;
};

}  // namespace nbx::test
