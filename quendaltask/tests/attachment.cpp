// The message layer's user-interface thread is the test program's main thread, for every test.
#include <gtest/gtest.h>

#include <optional>

#include "platform/win/qt.h"

namespace {

class WinAttachment : public ::testing::Environment {
 public:
  void SetUp() override { attachment_.emplace(); }
  void TearDown() override { attachment_.reset(); }

 private:
  std::optional<nbx::win::qt::Attachment> attachment_;
};

[[maybe_unused]] ::testing::Environment* const kAttachment = ::testing::AddGlobalTestEnvironment(new WinAttachment);

}  // namespace
