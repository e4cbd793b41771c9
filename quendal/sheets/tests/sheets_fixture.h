#pragma once
// The sheets' tests' world: the console world with both main views, the console's composition root
// (its object windows and device sheets), a software token on slot 0, and helpers that open and
// drive the device sheets offscreen.
#include <QApplication>
#include <QPointer>

#include <map>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/frameparts.h"
#include "app/quendalapp.h"
#include "app/viewsearch.h"
#include "document/modelhost.h"
#include "model/osmaldevice.h"
#include "platform/testing/gui.h"
#include "sheets/resource.h"
#include "sheetsdlg/devicesheets.h"
#include "view_world.h"

// The console's answers that the sheets reach through the model host.
struct SheetsHost : CTreeViewSearch<DocumentModelHostOf<TestModelHost>> {
  void refreshAllObjectWindows() override { RefreshObjectWindows(); }
  // The item the Properties command works on (the active view's selection).
  CXelTreeItem* selection = nullptr;
  CXelTreeItem* activeViewSelectedItem() override { return selection; }
  std::string registeredSerial(std::uint32_t address) override {
    const auto& map = GetQuendalApp()->m_RegisterDatabase;
    auto it = map.find(address);
    return it == map.end() ? std::string() : it->second;
  }
};

class SheetsTest : public ViewWorldTest<SheetsHost> {
 public:
  using ViewWorldTest<SheetsHost>::Domain;
  using ViewWorldTest<SheetsHost>::System;
  CXelTreeItem* domainRoot() { return DocumentRoot(RootSlotDomain); }

 protected:
  void SetUp() override;
  void TearDown() override;

  // An installed device of the model in the topology tree, addresses from block n.
  CZephDevice* Installed(const std::string& name, std::uint32_t n, int model = ModelZeph3);
  // An installed Halvex device in the topology tree: port 1 an A port on 127.58.0.<host>/24 carrying
  // the administration and supervision roles, port 2 a B port on 172.20.<host>.1/24 with its IPsec
  // pair.
  COsmalDevice* InstalledHalvex(const std::string& name, std::uint32_t host);
  // Opens the device's sheet as Properties does; the sheet open afterwards.
  CZephDevicePropertySheet* Open(CZephDevice* device);
  static CZephDevicePropertySheet* SheetOf(CVpnObject* object);
  // The tab captions of a sheet, in order.
  static std::vector<std::string> Tabs(nbx::ui::PropertySheet& sheet);
  // Types into a page's control once the page is shown, as the operator does ("" clears an edit).
  static void TypeOn(nbx::ui::PropertySheet& sheet, nbx::ui::PropertyPage& page, int id, const std::string& text);
  // Presses a sheet button and lets the event loop run.
  static void Press(nbx::ui::PropertySheet& sheet, int id);
  static void Pump();
  // The ids of the boxes shown so far, and of those since the last call.
  std::vector<unsigned> Messages();
  static std::string Artifact(const std::string& name);
  static void Render(QWidget* w, const std::string& name);

  CConsoleInstallation console_;
  std::map<CXelObject*, CXelTreeItem*> items_;
  std::size_t seen_ = 0;
};
