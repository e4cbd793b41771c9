#pragma once
// The fixture of the document's file and script commands: the document of the application on a
// software token's slot 0 (the manager key on it), its working file in the home's "Configuration"
// folder, the new-configuration template written, the journal at its fullest and the document
// services of the test (`Services`).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "card_test_util.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "journal/journal.h"
#include "platform/testing/fixture.h"
#include "views/selectivedisplay.h"

template <class Services>
class DocumentOnCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(model_test::OpenSlotZeroCard(token_, session_));
    host_.setSlotManagerKey(0, model_test::MakeTestKnbx(*session_).GetHandle());
    SetDocumentServices(&services_);
    std::filesystem::create_directories(home_.home() + "/Configuration");
    working_ = home_.home() + "/Configuration/nbx_data.nbx";
    app_.SetDocumentPath(working_);
    app_.SetDocument(&doc_);
    ResetSelectiveDisplayFamilies();
    nbx::journal::Options full;
    full.informationLevel = 3;
    nbx::journal::storeOptions(full);
    ASSERT_TRUE(WriteNewConfigurationTemplate(GetNewConfigurationTemplatePath()));
    state_.presenter.clear();
  }
  void TearDown() override {
    doc_.DeleteContents();
    ClearSelectiveDisplayFamilies();
    app_.SetDocument(nullptr);
    SetDocumentServices(nullptr);
    host_.setSlotManagerKey(0, 0);
    model_test::CloseCard(session_);
  }

  std::vector<unsigned> MessageIds() const {
    std::vector<unsigned> ids;
    for (const auto& m : state_.presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }

  nbx::test::TempHome home_{true};
  doctest::TestApp app_;
  DocumentModelHostOf<TestModelHost> host_;
  ModelState state_{host_};
  nbx::test::Token token_;
  std::unique_ptr<CCryptoSession> session_;
  Services services_;
  CQuendalDocument doc_;
  std::string working_;  // the document's working file
};
