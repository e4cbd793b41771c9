/*
 * Checks that texts are looked up in the right module's string table and follow changes to it.
 * ModuleText binds a module name to an optional registration function and an optional caption
 * function; one alias here uses both and the other neither. The string tables and the resource
 * module are process-wide state, so the tests register what they need first and put the resource
 * module back afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/ui/moduletext.h"
#include "platform/ui/strings.h"

using namespace nbx::ui;

namespace {

// Template arguments of pointer type need objects with static storage, hence named arrays here and
// not literals in the aliases.
inline constexpr char kPlainModule[] = "moduletext_plain";
inline constexpr char kLazyModule[] = "moduletext_lazy";
int g_registrations = 0;

void registerLazy() {
  ++g_registrations;
  registerStrings(kLazyModule, {{7, "Seven %1 of %2"}, {300, "Three hundred"}});
}
std::string caption() { return "Own caption"; }

using PlainText = ModuleText<kPlainModule>;
using LazyText = ModuleText<kLazyModule, registerLazy, caption>;

TEST(ModuleTextTest, TextsComeFromTheModuleTableAfterItsRegistration) {
  // PlainText has no registration function, so its table must be filled by hand. Id 7 exists in
  // both modules to show that they do not mix.
  registerStrings(kPlainModule, {{7, "Plain seven"}});
  g_registrations = 0;
  EXPECT_EQ("Seven %1 of %2", LazyText::text(7));
  EXPECT_EQ("Seven a of b", LazyText::format(7, {"a", "b"}));
  // One registration for text() and one for format(): the function runs on each lookup, not just
  // on the first.
  EXPECT_EQ(2, g_registrations);
  EXPECT_EQ("Plain seven", PlainText::text(7));
  EXPECT_EQ("", PlainText::text(300));  // not in that module
}

TEST(ModuleTextTest, BoxNamesModuleAndIdAndRestoresTheResourceModule) {
  registerStrings(kPlainModule, {{7, "Plain %1"}});
  ScriptedPresenter scripted;
  PresenterScope scope(scripted);
  // The one scripted answer goes to the first box; the second still returns kIdOk.
  scripted.answerMessages({kIdNo});
  // A third module, different from both under test, so a message call that failed to put it back
  // would show.
  const std::string before = setResourceModule("moduletext_other");

  EXPECT_EQ(kIdNo, LazyText::message(7, kMbYesNo, {"x", "y"}));
  EXPECT_EQ(kIdOk, PlainText::message(7, kMbOk, {"z"}));

  EXPECT_EQ("moduletext_other", resourceModule());
  setResourceModule(before);
  const auto boxes = scripted.messages();
  ASSERT_EQ(2u, boxes.size());
  EXPECT_EQ(7u, boxes[0].stringId);
  EXPECT_EQ(kLazyModule, boxes[0].module);
  EXPECT_EQ("Seven x of y", boxes[0].text);
  EXPECT_EQ("Own caption", boxes[0].caption);
  EXPECT_EQ(kMbYesNo, boxes[0].style);
  EXPECT_EQ(kPlainModule, boxes[1].module);
  EXPECT_EQ("Plain z", boxes[1].text);
  // Without a caption function the box falls back to the application title.
  EXPECT_EQ(applicationTitle(), boxes[1].caption);
}

}  // namespace

namespace {
// A text looked up before a module's table is replaced, here or on another thread, comes from the
// new table afterwards.
TEST(StringTableTest, LookupsFollowEachRegistration) {
  constexpr char kModule[] = "stringtable_replaced";
  registerStrings(kModule, {{1, "one"}, {2, "two"}});
  EXPECT_EQ("one", loadString(kModule, 1));
  // Asked twice, so that a text remembered from the first lookup would be in use before the table
  // is replaced.
  EXPECT_EQ("one", loadString(kModule, 1));
  registerStrings(kModule, {{1, "uno"}});
  EXPECT_EQ("uno", loadString(kModule, 1));
  EXPECT_EQ("", loadString(kModule, 2));  // gone with the old table
  // join() makes sure the registration has finished before this thread looks the texts up again.
  std::thread([&] { registerStrings(kModule, {{1, "eins"}, {2, "zwei"}}); }).join();
  EXPECT_EQ("eins", loadString(kModule, 1));
  EXPECT_EQ("zwei", loadString(kModule, 2));
  const std::string before = setResourceModule(kModule);
  EXPECT_EQ("eins", loadString(1));
  setResourceModule(before);
}
}  // namespace
