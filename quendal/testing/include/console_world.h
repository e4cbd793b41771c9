#pragma once
// The console's test world: a home of its own, the application object, the model host (installed,
// over a fresh program-wide state and a scripted presenter), the document on the application, a
// software token logged in as the card's slot 0 with the manager key on it, and the journal at its
// fullest. The fixtures of the document, the views and the scripts build on it; what they install
// beyond the model host goes through InstallConsoleWiring.
#include <gtest/gtest.h>

#include <memory>

#include "card_test_util.h"
#include "document/document.h"
#include "journal/journal.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"
#include "document/selectivedisplay.h"

namespace nbx::test {

// What the console's tests install beyond the model host, in one place (null: the default).
struct ConsoleWiring {
  CDocumentServices* documentServices = nullptr;
};

inline void InstallConsoleWiring(const ConsoleWiring& wiring) { SetDocumentServices(wiring.documentServices); }

// `App` is the application object or a stand-in that reaches it (SetDocument); `Host` derives from
// TestModelHost.
template <class Host, class App>
class ConsoleWorld {
 protected:
  // The card, the manager key, the document on the application and the journal; call under ASSERT_NO_FATAL_FAILURE.
  void OpenWorld(const ConsoleWiring& wiring = {}) {
    ASSERT_TRUE(model_test::OpenSlotZeroCard(token_, session_));
    host_.setSlotManagerKey(0, model_test::MakeTestKnbx(*session_).GetHandle());
    InstallConsoleWiring(wiring);
    SetAppDocument(&doc_);
    ResetSelectiveDisplayFamilies();
    nbx::journal::close();  // a journal left open writes into an earlier test's home
    nbx::journal::Options full;
    full.informationLevel = 3;  // every label of the records
    nbx::journal::storeOptions(full);
  }
  void CloseWorld() {
    doc_.DeleteContents();
    ClearSelectiveDisplayFamilies();
    SetAppDocument(nullptr);
    InstallConsoleWiring({});
    host_.setSlotManagerKey(0, 0);
    model_test::CloseCard(session_);
  }
  void SetAppDocument(CQuendalDocument* document) {
    if constexpr (requires(App& a) { a.SetDocument(document); })
      app_.SetDocument(document);
    else
      app_.m_pDocument = document;
  }

  nbx::test::TempHome home_{true};
  App app_;
  Host host_;
  ModelState state_{host_};
  nbx::test::Token token_;
  std::unique_ptr<CCryptoSession> session_;
  CQuendalDocument doc_;
};

}  // namespace nbx::test
