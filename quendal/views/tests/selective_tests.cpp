// Families without windows: activation, deletion, the slots, the family commands, the mark.
#include <algorithm>

#include "selective_fixture.h"
#include "views/resource.h"

namespace {

using Calls = std::vector<std::string>;

// Displayed() lists the flags in the order the devices were made, so {1, 0, 1} reads a, b, c: the
// members a and c stay shown and b is hidden. Activating "All" must bring b back and lift the
// block on updates that the partial family caused.
TEST_F(SelectiveTest, ActivationShowsTheMembersAndAllShowsEveryDeviceAgain) {
  CZephDevice* a = Device("a");
  CZephDevice* b = Device("b");
  CZephDevice* c = Device("c");
  CZephDevice outside;  // not in the ZEPH device list: never touched
  outside.SetDisplayed(0);
  CSelectiveDisplayFamily* f = Family("ac", {a, c});
  EXPECT_EQ(1, SelectiveDisplayAllowsUpdates());

  f->Activate();
  EXPECT_EQ((std::vector<int>{1, 0, 1}), Displayed());
  EXPECT_EQ(1, rebuilds_);
  EXPECT_EQ(f, GetCurrentSelectiveDisplayFamily());
  EXPECT_EQ(1, f->IsActivated());
  EXPECT_EQ(0, SelectiveDisplayAllowsUpdates());
  EXPECT_EQ(0, outside.IsDisplayed());

  All()->Activate();
  EXPECT_EQ((std::vector<int>{1, 1, 1}), Displayed());
  EXPECT_EQ(2, rebuilds_);
  EXPECT_EQ(1, SelectiveDisplayAllowsUpdates());
  // This is the telling check on the outside device: "All" has just set each listed flag to 1, so
  // a 0 left here shows that activation goes by the list.
  EXPECT_EQ(0, outside.IsDisplayed());
  (void)b;
}

TEST_F(SelectiveTest, NothingHappensWhileNoConfigurationIsLoaded) {
  CZephDevice* a = Device("a");
  Device("b");
  CSelectiveDisplayFamily* f = Family("a", {a});
  host_.app.configurationLoaded = 0;
  f->Activate();
  EXPECT_EQ((std::vector<int>{1, 1}), Displayed());
  EXPECT_EQ(0, rebuilds_);
  EXPECT_EQ(nullptr, GetCurrentSelectiveDisplayFamily());
  EXPECT_FALSE(OnSelectiveDisplayFamilyCommand(ID_SELECTIVE_FAMILY_FIRST + 7));
  // The result tells whether a family holds the slot, not whether anything changed: slot 7 is
  // empty and gives false, while f's slot gives true although its activation is refused.
  EXPECT_TRUE(OnSelectiveDisplayFamilyCommand(ID_SELECTIVE_FAMILY_FIRST + f->GetSlotIndex()));
  EXPECT_EQ(nullptr, GetCurrentSelectiveDisplayFamily());
}

TEST_F(SelectiveTest, DeletingTheLastMemberOfTheCurrentFamilyDeletesItAndActivatesAll) {
  CZephDevice* a = Device("a");
  Device("b");
  CSelectiveDisplayFamily* f = Family("a", {a});
  // Taken before the deletion, because f leaves the list with its last member and must not be read
  // afterwards.
  const int slot = f->GetSlotIndex();
  ASSERT_TRUE(OnSelectiveDisplayFamilyCommand(ID_SELECTIVE_FAMILY_FIRST + slot));
  ASSERT_EQ(f, GetCurrentSelectiveDisplayFamily());
  EXPECT_EQ(0, SelectiveDisplayAllowsUpdates());  // Update disabled
  calls_.clear();

  Delete(a);  // the device's destructor, through the document's host
  ASSERT_EQ(1u, GetSelectiveDisplayFamilies().size());
  EXPECT_EQ(All(), GetCurrentSelectiveDisplayFamily());
  EXPECT_EQ(1, SelectiveDisplayAllowsUpdates());
  EXPECT_EQ((std::vector<int>{1}), Displayed());
  // One rebuild for the command that showed f, one for "All" taking over.
  EXPECT_EQ(2, rebuilds_);
  // With no other family left, the button of "All" is hidden too, after it was checked.
  EXPECT_EQ((Calls{"hide " + std::to_string(slot), "check 0", "hide 0"}), calls_);
  // The slot is free again.
  auto* next = new CSelectiveDisplayFamily("next", "");
  EXPECT_EQ(slot, next->GetSlotIndex());
  delete next;
}

TEST_F(SelectiveTest, TheActivationMarkFollowsTheCurrentFamily) {
  CZephDevice* a = Device("a");
  CZephDevice* b = Device("b");
  CSelectiveDisplayFamily* fa = Family("A", {a});
  CSelectiveDisplayFamily* fb = Family("B", {b});
  // Holds b as well, so the loss of a leaves it one member and it still counts among the three
  // families at the end.
  Family("other", {a, b});
  fa->Activate();
  fb->Activate();
  EXPECT_EQ(0, fa->IsActivated());
  EXPECT_EQ(1, fb->IsActivated());
  calls_.clear();
  // Deleting A (no longer shown) leaves B shown.
  DeleteSelectiveDisplayFamily(fa);
  EXPECT_EQ(fb, GetCurrentSelectiveDisplayFamily());
  EXPECT_EQ((std::vector<int>{0, 1}), Displayed());
  // Both rebuilds come from the two activations; deleting a family that is not current adds none.
  EXPECT_EQ(2, rebuilds_);
  EXPECT_EQ(Calls{"hide 1"}, calls_);
  // Removing the device a empties no family now shown: B stays.
  Delete(a);
  EXPECT_EQ(fb, GetCurrentSelectiveDisplayFamily());
  EXPECT_EQ(3u, GetSelectiveDisplayFamilies().size());
}

TEST_F(SelectiveTest, AHundredSlotsTheDefaultFamilyIncluded) {
  for (int i = 1; i < CSelectiveDisplayFamily::kSlots; ++i) {
    ASSERT_TRUE(HasFreeSelectiveDisplaySlot());
    EXPECT_EQ(i, Family("f" + std::to_string(i), {})->GetSlotIndex());
  }
  EXPECT_FALSE(HasFreeSelectiveDisplaySlot());
  CSelectiveDisplayFamily* last = GetSelectiveDisplayFamilies().back();
  EXPECT_EQ(99, last->GetSlotIndex());
  EXPECT_TRUE(OnSelectiveDisplayFamilyCommand(ID_SELECTIVE_FAMILY_FIRST + 99));
  EXPECT_EQ(last, GetCurrentSelectiveDisplayFamily());
  EXPECT_FALSE(OnSelectiveDisplayFamilyCommand(ID_SELECTIVE_FAMILY_FIRST + 100));
  // The list starts with "All", so index 5 is "f5" in slot 5; its removal frees one slot of the
  // full hundred.
  DeleteSelectiveDisplayFamily(GetSelectiveDisplayFamilies()[5]);
  EXPECT_TRUE(HasFreeSelectiveDisplaySlot());
  EXPECT_EQ(last, GetCurrentSelectiveDisplayFamily());  // the current family was not the one deleted
  // Reset hides every button and leaves the default family alone.
  All()->Activate();
  calls_.clear();
  ResetSelectiveDisplayFamilies();
  EXPECT_EQ(99u, calls_.size());
  EXPECT_EQ(1u, GetSelectiveDisplayFamilies().size());
  // Reset forgets the current family too, even though "All" was activated just above.
  EXPECT_EQ(nullptr, GetCurrentSelectiveDisplayFamily());
}

TEST_F(SelectiveTest, PostOpenShowsTheButtonsOnlyBesideAnotherFamily) {
  ShowSelectiveDisplayFamilyButtons();
  EXPECT_TRUE(calls_.empty());
  Family("North", {Device("a")});
  ShowSelectiveDisplayFamilyButtons();
  EXPECT_EQ((Calls{"show 0 All", "show 1 North"}), calls_);
  // Empties the list completely, "All" included, so the next call has to make the default family
  // again.
  ClearSelectiveDisplayFamilies();
  ShowSelectiveDisplayFamilyButtons();  // an empty list: reset to "All"
  ASSERT_EQ(1u, GetSelectiveDisplayFamilies().size());
  EXPECT_EQ(1, All()->IsDefault());
}

}  // namespace
