// The security-level combo and feature check exchanges on real widgets.
#include "model/ui/security_ddx.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>

#include "platform/ui/dialog.h"

namespace {

constexpr int kLevelCombo = 1100;
constexpr int kFirstFeatureCheck = 1200;  // five in a row
constexpr int kWordCheck = 1300;

// Builds a dialog with the controls the exchanges look up by id, and one exchange for each
// direction. The dialog is declared before the exchanges because they take its address; it is also
// the parent of the widgets and so deletes them.
class SecurityDdxTest : public ::testing::Test {
 protected:
  SecurityDdxTest() {
    combo = d.addControl(kLevelCombo, new QComboBox(&d));
    combo->addItems({"Tunnel AES", "Tunnel DES3", "Transport AES", "Transport DES3", "Forward"});
    for (int i = 0; i < 5; ++i) checks[i] = d.addControl(kFirstFeatureCheck + i, new QCheckBox(&d));
    check = d.addControl(kWordCheck, new QCheckBox(&d));
    // The third state is needed to show the value 2.
    check->setTristate(true);
  }
  nbx::ui::Dialog d;
  QComboBox* combo;
  QCheckBox* checks[5];
  QCheckBox* check;
  nbx::ui::DataExchange load{&d, false};
  nbx::ui::DataExchange save{&d, true};
};

TEST_F(SecurityDdxTest, LevelBecomesComboIndex) {
  // Levels other than the five listed ones fall back to index 0, the entry of level 7. Loading
  // level 2 and then saving would therefore give 7.
  const struct {
    std::uint16_t level;
    int index;
  } cases[] = {{7, 0}, {6, 1}, {5, 2}, {4, 3}, {1, 4}, {0, 0}, {2, 0}, {3, 0}, {8, 0}, {0xFFFF, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    // No selection at first, so an expected index 0 must come from the exchange and can't be left
    // over.
    combo->setCurrentIndex(-1);
    std::uint16_t level = c.level;
    DDX_SecurityLevelCombo(load, kLevelCombo, level);
    EXPECT_EQ(combo->currentIndex(), c.index);
    EXPECT_EQ(level, c.level);
  }
}

TEST_F(SecurityDdxTest, ComboIndexBecomesLevel) {
  // The inverse of the loading table, in combo order.
  const std::uint16_t levels[] = {7, 6, 5, 4, 1};
  for (int index = 0; index < 5; ++index) {
    combo->setCurrentIndex(index);
    // Zero is none of the expected levels, so a save that wrote nothing would fail.
    std::uint16_t level = 0;
    DDX_SecurityLevelCombo(save, kLevelCombo, level);
    EXPECT_EQ(level, levels[index]) << index;
  }
}

TEST_F(SecurityDdxTest, LevelIsKeptWithoutTheCombo) {
  std::uint16_t level = 4;
  // No control has the id 1999, so the level must stay 4.
  DDX_SecurityLevelCombo(save, 1999, level);
  EXPECT_EQ(level, 4);
}

TEST_F(SecurityDdxTest, FeatureBitsCheckTheFiveBoxes) {
  // 0x79 is 0x40 + 0x20 + 0x10 + 0x8 + 0x1, all five boxes; 0x28 is 0x20 + 0x8, the second and
  // fourth.
  const struct {
    std::uint32_t features;
    bool checked[5];
  } cases[] = {
      {0x00, {false, false, false, false, false}},
      {0x79, {true, true, true, true, true}},
      {0x41, {true, false, false, false, true}},
      {0x28, {false, true, false, true, false}},
      {0x10, {false, false, true, false, false}},
      {0x86, {false, false, false, false, false}},  // bits without a box
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.features);
    // Starting from checked boxes proves that clear bits uncheck them.
    for (QCheckBox* b : checks) b->setChecked(true);
    DDX_SecurityFeatureChecks(load, kFirstFeatureCheck, c.features);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(checks[i]->isChecked(), c.checked[i]) << i;
  }
}

TEST_F(SecurityDdxTest, SavingLeavesTheChecksAlone) {
  checks[0]->setChecked(true);
  // Features 0 would uncheck the box if saving touched it.
  DDX_SecurityFeatureChecks(save, kFirstFeatureCheck, 0);
  EXPECT_TRUE(checks[0]->isChecked());
  check->setCheckState(Qt::Checked);
  DDX_CheckFromWord(save, kWordCheck, 0);
  EXPECT_EQ(check->checkState(), Qt::Checked);
}

TEST_F(SecurityDdxTest, WordBecomesCheckState) {
  // The word's numbering isn't Qt's own: Qt::PartiallyChecked is 1 and Qt::Checked is 2, so
  // casting the word directly would swap the two.
  const struct {
    std::uint16_t value;
    Qt::CheckState state;
  } cases[] = {{0, Qt::Unchecked}, {1, Qt::Checked}, {2, Qt::PartiallyChecked}};
  for (const auto& c : cases) {
    DDX_CheckFromWord(load, kWordCheck, c.value);
    EXPECT_EQ(check->checkState(), c.state) << c.value;
  }
}

}  // namespace
