#pragma once
// Releasing view items wherever they are shown.
class CXelTreeItem;

// Releases a view item and its subtree in whichever view shows it, control items included (also
// those of the children of a hidden item); an item of no view goes with its subtree.
void ReleaseAnywhere(CXelTreeItem* item);
