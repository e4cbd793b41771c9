#pragma once
// The Register and CIK requests of the trap table in one modeless window, in two modes: pending
// (the operator starts or removes them) and on error (he reads an anomaly's line from the
// anomalies log, or removes them). The anomaly detail window shows one found line. The "External
// events" commands open one window per mode; loading the module installs them.
#include <cstdint>
#include <string>

#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class CObjectWindowKind;

class CViewCIKREGTrapsDialog : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  enum { kPending = 0, kOnError = 1 };
  // The Execute button ("Detail..." in the on-error mode).
  static constexpr int kIdExecute = 1676;
  CViewCIKREGTrapsDialog(QWidget* parent, int mode);
  ~CViewCIKREGTrapsDialog() override;

  bool OnInitDialog() override;
  void OnOK() override { DestroyWindow(); }
  void OnCancel() override { DestroyWindow(); }
  void PostNcDestroy() override;

  void FillPendingRequests();
  void FillAnomalies();
  void Refill() { m_mode == kOnError ? FillAnomalies() : FillPendingRequests(); }
  void OnExecute();
  void OnDelete();
  // Looks the request's line up in the anomalies log (backward, by blocks of 1024 bytes) and shows it.
  void ReadAnomalyLine(unsigned index, const std::string& date, const std::string& name, const std::string& address,
                       const std::string& serial);
  void ShowAnomalyDetail(unsigned index, const std::string& line);

  void OnItemChanged(nbx::ui::ListCtrl&, int item, unsigned oldState, unsigned newState) override;
  void OnDblClk(nbx::ui::ListCtrl& list, int item) override;
  void OnColumnClick(nbx::ui::ListCtrl& list, int column) override;

  nbx::ui::ListCtrl* RegisterList() const { return m_register; }
  nbx::ui::ListCtrl* CikList() const { return m_cik; }
  int Mode() const { return m_mode; }

  // The row text of a table time: "%m/%d/%Y  %H:%M:%S " in local time.
  static std::string FormatRowTime(std::int64_t time);
  // The line searched for: in the last block of 1024 bytes that holds one, the first line holding
  // the date and one of the other texts; empty when none. false when the file cannot be read.
  static bool FindAnomalyLine(const std::string& path, const std::string& date, const std::string& name,
                              const std::string& address, const std::string& serial, std::string& line);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Fill(bool anomalies);
  void FillList(nbx::ui::ListCtrl& list, std::uint32_t kind, bool anomalies, bool disabled);
  void EnableButtons();
  void OpenRow(nbx::ui::ListCtrl& list);

  int m_mode;
  nbx::ui::ListCtrl* m_register = nullptr;
  nbx::ui::ListCtrl* m_cik = nullptr;
};

class CReadFileTextAnomaly : public nbx::ui::Dialog {
 public:
  CReadFileTextAnomaly(unsigned index, const std::string& line, QWidget* parent = nullptr);
  ~CReadFileTextAnomaly() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  unsigned m_index;
  std::string m_line;
};

// The open detail window of the entry, null when none.
CReadFileTextAnomaly* FindAnomalyDetail(unsigned index);
// The window of the mode, null when none is open.
CViewCIKREGTrapsDialog* GetTrapRequestsDialog(int mode);
// "Pending Registers && CIKs" (mode 0) and "Registers && CIKs on error" (mode 1): the open window
// refreshed and brought forward, else a new one shown.
CViewCIKREGTrapsDialog* OnViewTrapRequests(int mode);
// Both windows, when open, filled again from the table and the log.
void RefillTrapRequestsDialogs();
// Closes the window of pending requests (both automatic modes on); the window of failed ones stays.
void ClosePendingRequestsWindow();
// Both request windows as a kind of object window: closed with the others, never asked about nor
// refreshed.
CObjectWindowKind& TrapRequestsWindows();
