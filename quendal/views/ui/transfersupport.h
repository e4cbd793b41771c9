#pragma once
// What the transfer commands' sources share inside the views' library.
class CQuendalTreeView;
class CVpnDevice;

// The selected object when it is a device, else null.
CVpnDevice* SelectedTransferDevice(const CQuendalTreeView& view);
// A device that is neither uninstalled nor transparent.
bool IsActiveDevice(const CVpnDevice* device);

// Keeps the tree's selection visible while a command opens a window.
class ShowSelectionScope {
 public:
  explicit ShowSelectionScope(CQuendalTreeView& view);
  ~ShowSelectionScope();
  ShowSelectionScope(const ShowSelectionScope&) = delete;
  ShowSelectionScope& operator=(const ShowSelectionScope&) = delete;

 private:
  CQuendalTreeView& m_view;
};
