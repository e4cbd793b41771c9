/*
 * Asks for a name, an address or a serial number and runs the search for it. The mode, direction
 * and options live in m_settings, while the text goes to one of three members according to the
 * mode, though all three share one combo box. OnFind saves and validates the controls, calls
 * RunSearch and closes the dialog unless nothing was found. FindNext does the same without waiting
 * for the operator, starting from the values the constructor took from the last search.
 */
#include "sheetsdlg/searchdialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include "app/addressddx.h"
#include "platform/base/text.h"
#include "platform/base/address.h"
#include "platform/ui/cursor.h"
#include "platform/ui/layout.h"
#include "platform/ui/strings.h"
#include "sheets/resource.h"
#include "sheetsdlg/waitcursor.h"
#include "sheetsstrings.h"

using nbx::ui::DataExchange;

namespace {

// Saving: the text trimmed; empty, message `id` of the sheets' table and the exchange fails.
void RequireText(DataExchange& dx, std::string& text, unsigned id) {
  // Loading passes through untouched, so an empty text can be shown without a warning.
  if (!dx.m_bSaveAndValidate) return;
  text = nbx::text::trim(text);
  if (!text.empty()) return;
  SheetsText::message(id, nbx::ui::kMbIconWarning);
  dx.Fail();
}

}  // namespace

CSearchDialog::CSearchDialog(CSearchView* view, CSearchItem start, CSearchSettings& settings, QWidget* parent)
    : Dialog(IDD_SEARCH, parent), m_view(view), m_start(start), m_settings(settings) {
  using namespace nbx::ui::layout;
  build(*this, "Search item in configuration",
        row({column({row({label("Search:"), combo(IDC_SEARCH_TEXT).grow(1)}),
                     row({column({check(IDC_SEARCH_MATCH_CASE, "Match case"),
                                  check(IDC_SEARCH_WHOLE_NAME, "Match whole name only")}),
                          group("Options", {radio(IDC_SEARCH_BY_NAME, "Search by name"),
                                            radio(IDC_SEARCH_BY_ADDRESS, "Search by IP address"),
                                            radio(IDC_SEARCH_BY_SERIAL, "Search by serial number")}),
                          group("Direction", {radio(IDC_SEARCH_UP, "Up"), radio(IDC_SEARCH_DOWN, "Down")})}),
                     stretch()})
                 .grow(1),
             column({button(IDC_SEARCH_FIND, "Find", kDefault), button(nbx::ui::kIdCancel, "Cancel"), stretch()})}));
  if (auto* c = item<QComboBox>(IDC_SEARCH_TEXT)) {
    c->setEditable(true);
    // Qt would otherwise add a typed text itself on Enter; the items come from the history, which
    // DoDataExchange inserts in sorted order.
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setMinimumWidth(nbx::ui::dluX(150));
  }
  // Filled from the last text by the mode: an address only from a valid dotted text.
  if (m_settings.byAddress) {
    std::uint32_t value = 0;
    if (IsValidIpAddressText(m_settings.lastText, value)) m_address = ParsePaddedIpAddress(m_settings.lastText);
  } else if (m_settings.bySerialNumber) {
    m_serialNumber = m_settings.lastText;
  } else {
    m_name = m_settings.lastText;
  }
  onCommand(IDC_SEARCH_FIND, [this] { OnFind(); });
  for (int id : {IDC_SEARCH_BY_NAME, IDC_SEARCH_BY_ADDRESS, IDC_SEARCH_BY_SERIAL})
    onCommand(id, [this, id] { OnMode(id); });
}

bool CSearchDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  return true;
}

void CSearchDialog::EnableNameOptions() {
  // An address has no case and no partial name, so both options are off in that mode. They stay on
  // for names and serial numbers.
  EnableDlgItem(IDC_SEARCH_MATCH_CASE, !m_settings.byAddress);
  EnableDlgItem(IDC_SEARCH_WHOLE_NAME, !m_settings.byAddress);
}

void CSearchDialog::OnMode(int id) {
  // Comparing with one id leaves exactly one of the three flags set. They change at the click, so
  // the next exchange already reads the text for the new mode.
  m_settings.byName = id == IDC_SEARCH_BY_NAME;
  m_settings.byAddress = id == IDC_SEARCH_BY_ADDRESS;
  m_settings.bySerialNumber = id == IDC_SEARCH_BY_SERIAL;
  EnableNameOptions();
}

void CSearchDialog::DoDataExchange(DataExchange& dx) {
  // The address flag wins over the serial flag, and with neither set the mode is by name.
  const int mode = m_settings.byAddress ? IDC_SEARCH_BY_ADDRESS
                   : m_settings.bySerialNumber ? IDC_SEARCH_BY_SERIAL
                                               : IDC_SEARCH_BY_NAME;
  for (int id : {IDC_SEARCH_BY_NAME, IDC_SEARCH_BY_ADDRESS, IDC_SEARCH_BY_SERIAL})
    if (!dx.m_bSaveAndValidate) CheckDlgButton(id, id == mode ? 1 : 0);
  if (mode == IDC_SEARCH_BY_ADDRESS) {
    // A zero address loads as an empty field rather than as 0.0.0.0. When saving, the text starts
    // empty and DDX_Text fills it for the check that follows.
    std::string text = dx.m_bSaveAndValidate || !m_address ? std::string() : FormatIpAddress(m_address);
    nbx::ui::DDX_Text(dx, IDC_SEARCH_TEXT, text);
    DDV_IpAddressText(dx, text, kIpIsAddress, m_address);
  } else if (mode == IDC_SEARCH_BY_SERIAL) {
    nbx::ui::DDX_Text(dx, IDC_SEARCH_TEXT, m_serialNumber);
    RequireText(dx, m_serialNumber, IDS_SHEETS_ENTER_SERIAL);
  } else {
    nbx::ui::DDX_Text(dx, IDC_SEARCH_TEXT, m_name);
    RequireText(dx, m_name, IDS_SHEETS_ENTER_NAME);
  }
  EnableNameOptions();
  if (!dx.m_bSaveAndValidate) {
    CheckDlgButton(IDC_SEARCH_UP, m_settings.directionUp ? 1 : 0);
    CheckDlgButton(IDC_SEARCH_DOWN, m_settings.directionUp ? 0 : 1);
  } else {
    // Only the Up radio is read; if it isn't checked the search goes down.
    m_settings.directionUp = IsDlgButtonChecked(IDC_SEARCH_UP) ? 1 : 0;
  }
  nbx::ui::DDX_Check(dx, IDC_SEARCH_MATCH_CASE, m_settings.matchCase);
  nbx::ui::DDX_Check(dx, IDC_SEARCH_WHOLE_NAME, m_settings.wholeName);
  // The history in the list, sorted, each text that no item begins with yet.
  if (auto* c = item<QComboBox>(IDC_SEARCH_TEXT)) {
    // Inserting items can change the text of the edit field, so it is kept here and put back after
    // the loop.
    const QString current = c->currentText();
    for (const std::string& h : m_settings.history) {
      const QString text = QString::fromStdString(h);
      bool listed = false;
      // With "Gateway" listed, "gate" is skipped; with only "gate" listed, "Gateway" is still
      // added.
      for (int i = 0; i < c->count() && !listed; ++i) listed = c->itemText(i).startsWith(text, Qt::CaseInsensitive);
      if (listed) continue;
      // The new text goes before the first item that doesn't sort below it: "c" enters a list of
      // "b" and "d" at index 1.
      int at = 0;
      while (at < c->count() && QString::compare(c->itemText(at), text, Qt::CaseInsensitive) < 0) ++at;
      c->insertItem(at, text);
    }
    c->setEditText(current);
  }
}

void CSearchDialog::OnFind() {
  // A failed check has shown its message by now, and the dialog stays open for a correction.
  if (!UpdateData(true)) return;
  EnableDlgItem(IDC_SEARCH_FIND, false);
  EnableDlgItem(nbx::ui::kIdCancel, false);
  SetWaitCursor(*this, true);
  const ESearchResult result = RunSearch(m_settings, {m_name, m_address, m_serialNumber}, m_view, m_start);
  EnableDlgItem(IDC_SEARCH_FIND, true);
  EnableDlgItem(nbx::ui::kIdCancel, true);
  SetWaitCursor(*this, false);
  // OnlyStart reports that there are no more matches and closes, while NotFound leaves the dialog
  // open so that the text can be changed.
  if (result == ESearchResult::OnlyStart) {
    SheetsText::message(IDS_SHEETS_NO_MORE_MATCH, nbx::ui::kMbIconError);
    EndDialog(nbx::ui::kIdOk);
  } else if (result == ESearchResult::NotFound) {
    SheetsText::message(IDS_SHEETS_NO_MATCH, nbx::ui::kMbIconError);
  } else {
    EndDialog(nbx::ui::kIdOk);
  }
}

void CSearchDialog::FindNext() {
  // The controls must exist before OnFind can read them, hence initialize() first. The final
  // EndDialog covers the outcomes in which OnFind leaves the dialog open.
  if (!initialize()) return;
  OnFind();
  EndDialog(nbx::ui::kIdCancel);
}
