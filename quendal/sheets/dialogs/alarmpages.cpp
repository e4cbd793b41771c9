/*
 * Edits alarm thresholds on property pages built from a table of rows, with a count and a period
 * in each row. The table gives the control numbers and an accessor that returns a reference into
 * the page's own alarm records, so one base class lays out, fills, loads and saves the three
 * pages, which differ in their tables. The accessors are called when the dialog is initialised and
 * on data exchange.
 */
#include "sheetsdlg/alarmpages.h"

#include <QComboBox>

#include "platform/ui/layout.h"
#include "sheets/resource.h"

using nbx::ui::DataExchange;

CAlarmsPropertyPage::CAlarmsPropertyPage(int templateId, const char* caption, int width, int height,
                                         std::vector<Row> rows)
    : _CScrollDialog(templateId), m_rows(std::move(rows)) {
  SetEditChangeOnSetText(true);
  using namespace nbx::ui::layout;
  std::vector<Item> items{label(IDC_ALARMS_COUNTER, "Counter").at(7, 7, 90, 8),
                          label(IDC_ALARMS_THRESHOLD, "Threshold").at(105, 7, 50, 8),
                          label(IDC_ALARMS_PERIOD, "Period").at(160, 7, 50, 8),
                          hline(IDC_ALARMS_LINE).at(7, 17, width - 14, 1)};
  // Rows are 16 units apart from 22 on, so the eighth starts at 22 + 7 * 16 = 134. The height is
  // given by the derived page and must grow with its table.
  int y = 22;
  for (const Row& r : m_rows) {
    items.push_back(label(r.label).at(7, y + 2, 95, 8));
    items.push_back(edit(r.countId, r.fixedRow ? kReadOnly : 0u).at(105, y, 50, 12));
    items.push_back(combo(r.periodId, r.fixedRow ? kDisabled : 0u).at(160, y, 55, 12));
    y += 16;
  }
  build(*this, caption, fixed(width, height, std::move(items)));
  auto changed = [this] {
    SetAlarmsChanged(1);
    SetModified(true);
  };
  for (const Row& r : m_rows) {
    on(r.countId, nbx::ui::kEnChange, changed);
    on(r.periodId, nbx::ui::kCbnSelChange, changed);
  }
}

bool CAlarmsPropertyPage::OnInitDialog() {
  _CScrollDialog::OnInitDialog();
  const auto entries = GetPeriodComboEntries();
  for (const Row& r : m_rows) {
    auto* c = item<QComboBox>(r.periodId);
    if (!c) continue;
    c->clear();
    for (const auto& [text, seconds] : entries) nbx::ui::addStringWithData(c, text, static_cast<std::uintptr_t>(seconds));
    // The entries are searched from the last one back, so the last match wins where two share a
    // value. Without a match the index stays -1 and the combo box shows no selection.
    int selected = -1;
    for (int i = c->count() - 1; i >= 0; --i)
      if (static_cast<std::int32_t>(nbx::ui::itemData(c, i)) == r.field(false)) {
        selected = i;
        break;
      }
    c->setCurrentIndex(selected);
  }
  return true;
}

void CAlarmsPropertyPage::DoDataExchange(DataExchange& dx) {
  _CScrollDialog::DoDataExchange(dx);
  for (const Row& r : m_rows) {
    // The value goes through a local int for the exchange; when loading, the copy is written back
    // unchanged.
    int count = r.field(true);
    nbx::ui::DDX_Text(dx, r.countId, count);
    nbx::ui::DDV_MinMaxInt(dx, count, 0, kMaxAlarmCount);
    r.field(true) = count;
    auto* c = dynamic_cast<QComboBox*>(dx.PrepareCtrl(r.periodId));
    if (!c) continue;
    if (dx.m_bSaveAndValidate) {
      // With nothing selected the stored period is kept, so a value that is not in the list
      // survives a save.
      if (c->currentIndex() >= 0) r.field(false) = static_cast<std::int32_t>(nbx::ui::itemData(c, c->currentIndex()));
    } else {
      c->setCurrentIndex(nbx::ui::findItemData(c, static_cast<std::uintptr_t>(r.field(false))));
    }
  }
}

// Yields an accessor to pair number index of the given record: element 0 is the count, element 1
// the period. The Record:: prefix is required, since the network pages take pairs from two records
// that both have an m_pairs. The lambda just stores this while the base is being constructed; it
// must not be called before the page is complete.
#define NBX_PAIR(Record, index) [this](bool count) -> std::int32_t& { return Record::m_pairs[index][count ? 0 : 1]; }

CVpnDevicePropertyPage_Auth_Alarms::CVpnDevicePropertyPage_Auth_Alarms()
    : CAlarmsPropertyPage(IDD_AUTH_ALARMS_PAGE, "Authentication alarms", 218, 108,
                          {{"Reboot", kIdRebootCount, kIdRebootPeriod, NBX_PAIR(CAuthAlarms, 0), true},
                           {"Authentication errors", 1086, 1094, NBX_PAIR(CAuthAlarms, 1)},
                           {"Failed requests", 1091, 1095, NBX_PAIR(CAuthAlarms, 2)},
                           {"Integrity errors", 1092, 1096, NBX_PAIR(CAuthAlarms, 3)}}) {}

// Rows follow the order on screen, not the storage: the third row is pair 1 of CNetAlarmsJXB,
// while pair 1 of CNetAlarms is the second row.
CVpnDevicePropertyPage_Network_Alarms_JXB::CVpnDevicePropertyPage_Network_Alarms_JXB()
    : CAlarmsPropertyPage(IDD_JXB_NET_ALARMS_PAGE, "Network alarms", 217, 217,
                          {{"Frames in Overflow Eth.", 1111, 1076, NBX_PAIR(CNetAlarms, 0)},
                           {"Unknown protocol", 1006, 1077, NBX_PAIR(CNetAlarms, 1)},
                           {"TCP checksum error", 1007, 1078, NBX_PAIR(CNetAlarmsJXB, 1)},
                           {"UDP checksum error", 1008, 1079, NBX_PAIR(CNetAlarmsJXB, 2)},
                           {"Frames in overflow DES", 1009, 1080, NBX_PAIR(CNetAlarms, 2)},
                           {"Dropped IP frames", 1010, 1081, NBX_PAIR(CNetAlarms, 3)},
                           {"Forbidden port", 1012, 1083, NBX_PAIR(CNetAlarms, 4)},
                           {"Repeated IP frames", 1013, 1084, NBX_PAIR(CNetAlarmsJXB, 3)}}) {}

CVpnDevicePropertyPage_Network_Alarms_ZEPH::CVpnDevicePropertyPage_Network_Alarms_ZEPH()
    : CAlarmsPropertyPage(IDD_ZEPH_NET_ALARMS_PAGE, "Network alarms", 227, 175,
                          {{"Frames in Overflow Eth.", 1111, 1076, NBX_PAIR(CNetAlarms, 0)},
                           {"Unknown protocol", 1006, 1077, NBX_PAIR(CNetAlarms, 1)},
                           {"TCP and UDP checksum error", 1256, 1259, NBX_PAIR(CNetAlarmsZEPH, 1)},
                           {"MIB access errors", 1257, 1258, NBX_PAIR(CNetAlarmsZEPH, 0)},
                           {"Frames in overflow DES3/AES", 1009, 1080, NBX_PAIR(CNetAlarms, 2)},
                           {"Dropped IP frames", 1010, 1081, NBX_PAIR(CNetAlarms, 3)},
                           {"Forbidden port", 1012, 1083, NBX_PAIR(CNetAlarms, 4)},
                           {"IPSEC authentication error", 1260, 1261, NBX_PAIR(CNetAlarmsZEPH, 2)}}) {}
