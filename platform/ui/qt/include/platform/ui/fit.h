#pragma once
// Fitting windows to their texts: a template's rectangles are sized for the original font, so a
// window is widened, when it is shown, until its title and every text of its controls show whole,
// and it opens centred over its owner. Lists widen their columns to what they show.
#include <QString>

class QTreeView;
class QWidget;

namespace nbx::ui {

// The width a title bar needs to show `title` whole beside its icon and close button.
int TitleBarWidth(const QWidget* window, const QString& title);
// The width `control` needs to show its text whole; 0 for a control whose text wraps or that has none.
int TextWidthNeeded(const QWidget* control);
// Widens the window until its title and every text of its controls show whole, never past the
// screen's width: a template of placed controls widens as a whole (each control keeps its share of
// the width), a window laid out widens and its layout hands the room on.
void FitToTexts(QWidget* window);
// Moves the window to the centre of its owner (its parent's window, else the active window), else of
// the screen, kept on the screen.
void CenterOverOwner(QWidget* window);
// Widens every visible column to its heading and the texts of its rows; never narrows one.
void FitColumnsToContents(QTreeView* view);

}  // namespace nbx::ui
