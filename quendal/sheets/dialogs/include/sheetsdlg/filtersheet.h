#pragma once
// The device filter sheet: the 29 protocol filters of a ZEPH-family device on four pages, the
// device's one open window. A sheet opened read-only lets the boxes be toggled but applies nothing.
#include <vector>

#include "app/resizable.h"
#include "sheetsdlg/objectsheet.h"

class CVpnDevice;
class CZephDevice;

// One check box per filter of the page; the ints hold 1 for an applied filter.
class CVpnFilterPropertyPage : public _CPropertyPageEx {
 public:
  struct Box {
    int id;
    const char* caption;
    int filter;
  };
  CVpnFilterPropertyPage(int templateId, const char* caption, std::vector<Box> boxes, CZephDevice* device);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  // The page's values into the device.
  void WriteTo(CZephDevice& device) const;

  std::vector<Box> m_boxes;
  std::vector<int> m_applied;
  CZephDevice* m_device;
};

class CVpnFilterPropertySheet : public CModelessObjectSheet<CResizablePropertySheet> {
 public:
  CVpnFilterPropertySheet(CZephDevice* device, QWidget* parent, int readOnly, int startPage = 0);
  bool OnInitDialog() override;
  int ApplyChanges() override;
  int HasPendingChanges() override { return 0; }
  int GetModifiedResult() const { return m_modifiedResult; }
  virtual int IsReadOnly() const { return m_readOnly; }

  CVpnFilterPropertyPage m_icmpPage, m_tcpUdpPage, m_routingPage, m_miscellaneousPage;

 private:
  CZephDevice* m_device;
  int m_modifiedResult = 0;
  int m_readOnly;
};

// The filter sheet of a ZEPH-family device, made and shown (null for any other device).
CObjectPropertySheet* OpenFilterSheet(CVpnDevice* device, int readOnly);
