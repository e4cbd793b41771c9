#pragma once
// The "Basic parameters" pages: filtering policies, MTU and compression; on a ZEPH-family device
// also the cryptography optimisation and the CIK mode.
#include "app/resizable.h"
#include "model/deviceparams.h"

class CZephDevice;

// Policy lists exchanged by their selected text; saving refuses a text outside the list with
// `message` (391 X/Y/U, 392 Z, 393 S).
void ExchangePolicy(nbx::ui::DataExchange& dx, int id, std::string& policy, unsigned message);
// MTU: 0, or 64 to 9999.
void ExchangeMtu(nbx::ui::DataExchange& dx, int id, std::int32_t& mtu);

class CVpnDevicePropertyPage_Basic_Parameters : public _CScrollDialog, public CBasicParameters {
 public:
  CVpnDevicePropertyPage_Basic_Parameters();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  int m_disableCompression = 0;
};

class CZephDevicePropertyPage_Basic_Parameters : public _CScrollDialog, public CBasicParameters {
 public:
  CZephDevicePropertyPage_Basic_Parameters();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  // The choices as the buttons show them.
  void OnCryptographyClicked();
  void OnCikModeClicked();
  // The buttons set from the choice (after the apply refused it).
  void ShowCryptography(int choice);

  int m_cryptography = -1;  // 0 DES3, 1 AES, 2 Full AES
  int m_cikMode = -1;       // 1 from the manager, 0 smart card
  CZephDevice* m_device = nullptr;
};
