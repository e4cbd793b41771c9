#pragma once
// The fixture of the document's file and script commands: the console world with the document
// services of the test (`Services`), the document's working file in the home's "Configuration"
// folder and the new-configuration template written.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "console_world.h"
#include "document/document.h"
#include "document/modelhost.h"

template <class Services>
class DocumentOnCardTest : public ::testing::Test,
                           protected nbx::test::ConsoleWorld<DocumentModelHostOf<TestModelHost>, doctest::TestApp> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenWorld({&services_}));
    std::filesystem::create_directories(home_.home() + "/Configuration");
    working_ = home_.home() + "/Configuration/nbx_data.nbx";
    app_.SetDocumentPath(working_);
    ASSERT_TRUE(WriteNewConfigurationTemplate(GetNewConfigurationTemplatePath()));
    state_.presenter.clear();
  }
  void TearDown() override { CloseWorld(); }

  std::vector<unsigned> MessageIds() const {
    std::vector<unsigned> ids;
    for (const auto& m : state_.presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }

  Services services_;
  std::string working_;  // the document's working file
};
