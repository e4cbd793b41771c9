// The views' completion messages fed by real exchanges: a request to nbxsim answered, and one to
// a silent address, each reporting to the topology view's window with the device as cookie.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/helpers.h"
#include "update_run.h"
#include "kelvet/comrequest.h"
#include "kelvet/snmpmibobject.h"
#include "platform/win/win.h"
#include "views/treeview.h"
#include "views/viewids.h"

namespace {

const SSnmpMibObjectProfile kAnswerVersionObject = {KELVET_ARC ".128.1", SNMP_SYNTAX_OCTETS};
constexpr int kGetPdu = 0xA0;

class ViewAnswers : public sendtest::UpdateRun {
 protected:
  // Sends a GET for the device that reports to the view as message `report`; the message boxes then
  // shown by the view's handler.
  std::vector<nbx::ui::MessageRequest> Exchange(CQuendalTopologyView& view, CZephDevice* device, unsigned report) {
    const std::size_t before = ui.messages().size();
    CComRequest request(device->GetSlotNumber(), kGetPdu, FormatIpAddress(device->GetAdminAddress()).c_str(), DevZeph,
                        1, 0, device->GetPrimaryBaseKey(), view.GetSafeHwnd(), report,
                        reinterpret_cast<nbx::win::LPARAM>(device), 0);
    request << CSnmpMibObject(kAnswerVersionObject, ".0");
    request.Flush();
    EXPECT_TRUE(nbx::test::waitFor(
        [&] {
          QApplication::processEvents();
          nbx::win::MSG m;
          while (nbx::win::PeekMessage(&m, nullptr, 0, 0, nbx::win::PM_REMOVE)) nbx::win::DispatchMessage(&m);
          return ui.messages().size() > before;
        },
        std::chrono::seconds(30)));
    const std::vector<nbx::ui::MessageRequest> all = ui.messages();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
};

TEST_F(ViewAnswers, TheRebootAnswerNamesTheCookiesDeviceAndASilentOneIsReportedUnanswered) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* answering = AddDevice("answering", "127.0.0.2");
  CZephDevice* silent = AddDevice("silent", "127.0.0.9");
  StartSim({sendtest::SimDevice("127.0.0.2")});
  CQuendalTopologyView view(doc.get());
  ASSERT_EQ(0, view.OnCreate());
  view.OnInitialUpdate();
  // The selection is another device: the answer still names the one the request was for.
  view.SelectItem(static_cast<HTreeItem>(ItemOf(silent)->GetTreeItemHandle()));
  auto shown = Exchange(view, answering, WM_VIEW_REBOOT_ANSWER);
  ASSERT_EQ(1u, shown.size());
  EXPECT_EQ(IDS_VIEW_REBOOT_DONE, shown[0].stringId);
  EXPECT_NE(std::string::npos, shown[0].text.find("\"answering\""));
  shown = Exchange(view, silent, WM_VIEW_REBOOT_ANSWER);
  ASSERT_EQ(1u, shown.size());
  EXPECT_EQ(IDS_VIEW_REBOOT_NO_RESPONSE, shown[0].stringId);
  EXPECT_NE(std::string::npos, shown[0].text.find("\"silent\""));
  // Uninstall: the same cookie, its own texts.
  shown = Exchange(view, answering, WM_VIEW_UNINSTALL_ANSWER);
  ASSERT_EQ(1u, shown.size());
  EXPECT_EQ(IDS_VIEW_UNINSTALL_DONE, shown[0].stringId);
  shown = Exchange(view, silent, WM_VIEW_PROFILE_UPGRADE_ANSWER);
  ASSERT_EQ(1u, shown.size());
  EXPECT_EQ(IDS_VIEW_PROFILE_UPGRADE_ERROR, shown[0].stringId);
}

}  // namespace
