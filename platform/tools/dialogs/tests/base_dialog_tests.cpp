/*
 * Follows one dialog through the registry: absent, registered without a window, created but
 * hidden, brought forward and finally destroyed. A second dialog under another kind shows that
 * entries do not disturb each other.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/tools/base_dialog.h"

namespace {

constexpr int kTrapTableViewer = 10;

TEST(BaseDialog, OneModelessDialogPerOperationKindFoundAndBroughtForward) {
  EXPECT_EQ(CBaseDialog::ActiveOperationDialog(kTrapTableViewer), nullptr);
  EXPECT_FALSE(CBaseDialog::ShowActiveInstanceIfAllowed(kTrapTableViewer));

  auto* viewer = new CBaseDialog();
  CBaseDialog::SetActiveOperationDialog(kTrapTableViewer, viewer);
  EXPECT_EQ(CBaseDialog::ActiveOperationDialog(kTrapTableViewer), viewer);
  // Registered but not created yet: nothing to bring forward.
  EXPECT_FALSE(CBaseDialog::ShowActiveInstanceIfAllowed(kTrapTableViewer));

  // Create makes the window without showing it, so the visibility checked below comes from
  // ShowActiveInstanceIfAllowed.
  ASSERT_TRUE(viewer->Create());
  EXPECT_FALSE(viewer->isVisible());
  EXPECT_TRUE(CBaseDialog::ShowActiveInstanceIfAllowed(kTrapTableViewer));
  EXPECT_TRUE(viewer->isVisible());

  // Another kind keeps its own entry; a destroyed dialog leaves every entry it held.
  CBaseDialog other;
  CBaseDialog::SetActiveOperationDialog(3, &other);
  // The viewer now stands under kinds 10 and 4, and deleting it must clear both.
  CBaseDialog::SetActiveOperationDialog(4, viewer);
  delete viewer;
  EXPECT_EQ(CBaseDialog::ActiveOperationDialog(kTrapTableViewer), nullptr);
  EXPECT_EQ(CBaseDialog::ActiveOperationDialog(4), nullptr);
  EXPECT_EQ(CBaseDialog::ActiveOperationDialog(3), &other);
  // Here the dialog is still alive, so this covers removal by null rather than by the destructor.
  CBaseDialog::SetActiveOperationDialog(3, nullptr);
  EXPECT_EQ(CBaseDialog::ActiveOperationDialog(3), nullptr);
}

}  // namespace
