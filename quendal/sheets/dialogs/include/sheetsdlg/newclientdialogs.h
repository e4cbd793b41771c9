#pragma once
// The dialogs that create a client inside a client group and a QUILC client group. The client is
// created and placed before the dialog closes, so a refusal (a full group, a placement refused)
// keeps what was typed; a QUILC group is journalled once placed.
#include <cstdint>
#include <string>

#include "platform/ui/dialog.h"
#include "sheetsdlg/placement.h"

class CVpnClientGroup;
class CXelObject;

// A QUILC group's dead peer detection intervals, in seconds.
inline constexpr int kFastDeadPeerDetection = 30, kSlowDeadPeerDetection = 600;

class CNewClientDialog : public nbx::ui::Dialog {
 public:
  CNewClientDialog(NewObjectPlacement placement, CVpnClientGroup* group, QWidget* parent = nullptr);
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;

  std::string m_name, m_comments;
  std::uint32_t m_address = 0;

 private:
  NewObjectPlacement m_placement;
  CVpnClientGroup* m_group;
};

class CNewQuilDialog : public nbx::ui::Dialog {
 public:
  CNewQuilDialog(NewObjectPlacement placement, CXelObject* parentObject, QWidget* parent = nullptr);
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;

  std::string m_name, m_groupId;
  int m_deadPeerDetection = 600;  // seconds: 600 slow, 30 fast
  int m_ikeSaLifetime = 86400, m_childSaLifetime = 28800;

 private:
  void OnDeadPeerDetection(int id);
  // A blank control reads as all ones.
  std::uint32_t RangeEnd(int id) const;

  NewObjectPlacement m_placement;
};
