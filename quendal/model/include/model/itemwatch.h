#pragma once
// A watcher told of every view item's destruction, before its links go: the holders of item
// references that outlive a call (the drag and clipboard records) forget them there.
class CXelTreeItem;

using TreeItemDestroyedHook = void (*)(CXelTreeItem* item);
// Installs the one watcher (null removes it); the previous one is returned.
TreeItemDestroyedHook SetTreeItemDestroyedHook(TreeItemDestroyedHook hook);
