#pragma once
// Shared set-up of the scripts tests: a recording presenter and an empty engine around each test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/presenter.h"
#include "scripts/engine.h"

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearRegistry(1, true);
    presenter_.clear();
  }
  void TearDown() override { ClearRegistry(1, true); }

  std::vector<unsigned> messageIds() const {
    std::vector<unsigned> ids;
    for (const auto& m : presenter_.messages()) ids.push_back(m.stringId);
    return ids;
  }
  std::string lastText() const {
    auto m = presenter_.messages();
    return m.empty() ? std::string() : m.back().text;
  }
  unsigned lastStyle() const {
    auto m = presenter_.messages();
    return m.empty() ? 0 : m.back().style;
  }

  nbx::ui::ScriptedPresenter presenter_;
  nbx::ui::PresenterScope scope_{presenter_};
};

// Names of the descriptors of a list, in order.
inline std::vector<std::string> namesOf(const CDescriptorList& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d->GetTagName() + ":" + d->m_name.GetValue());
  return out;
}
