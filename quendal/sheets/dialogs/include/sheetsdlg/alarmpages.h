#pragma once
// The alarm pages of the device sheets: per row a threshold count and a period, kept in the page's
// own alarm records (the sheet copies the device's records in and back out).
#include <cstdint>
#include <functional>
#include <vector>

#include "app/resizable.h"
#include "model/deviceparams.h"

class CAlarmsPropertyPage : public _CScrollDialog {
 public:
  struct Row {
    const char* label;
    int countId, periodId;
    std::function<std::int32_t&(bool count)> field;  // the pair's count or period in the page's record
    bool fixedRow = false;                             // shown only (the reboot row)
  };

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void SetAlarmsChanged(int changed) { m_alarmsChanged = changed; }
  int GetAlarmsChanged() const { return m_alarmsChanged; }

  int m_alarmsChanged = 0;

 protected:
  CAlarmsPropertyPage(int templateId, const char* caption, int width, int height, std::vector<Row> rows);

 private:
  std::vector<Row> m_rows;
};

class CVpnDevicePropertyPage_Auth_Alarms : public CAlarmsPropertyPage, public CAuthAlarms {
 public:
  // The fixed "Reboot" row's count and period.
  static constexpr int kIdRebootCount = 1085;
  static constexpr int kIdRebootPeriod = 1093;
  CVpnDevicePropertyPage_Auth_Alarms();
};

class CVpnDevicePropertyPage_Network_Alarms_JXB : public CAlarmsPropertyPage, public CNetAlarms, public CNetAlarmsJXB {
 public:
  CVpnDevicePropertyPage_Network_Alarms_JXB();
};

class CVpnDevicePropertyPage_Network_Alarms_ZEPH : public CAlarmsPropertyPage,
                                                   public CNetAlarms,
                                                   public CNetAlarmsZEPH {
 public:
  CVpnDevicePropertyPage_Network_Alarms_ZEPH();
};
