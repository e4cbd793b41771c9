#pragma once
// The search dialog (template 223): the text to search with its history, the mode (name, IP
// address, serial number), the direction and the two name options. Find runs the search from the
// item after the start item; the settings and the history outlive the dialog. F3 makes the dialog
// without showing it and runs Find once with the kept settings.
#include <cstdint>
#include <string>

#include "platform/ui/dialog.h"
#include "sheets/search.h"

class CSearchDialog : public nbx::ui::Dialog {
 public:
  // `start` is an item of `view`'s tree control.
  CSearchDialog(CSearchView* view, CSearchItem start, CSearchSettings& settings, QWidget* parent = nullptr);

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  virtual void OnFind();
  // Runs the search once without showing the dialog (F3).
  void FindNext();

  std::string m_name, m_serialNumber;
  std::uint32_t m_address = 0;

 private:
  void OnMode(int id);
  void EnableNameOptions();

  CSearchView* m_view;
  CSearchItem m_start;
  CSearchSettings& m_settings;
};
