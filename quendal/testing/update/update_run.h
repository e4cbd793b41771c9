#pragma once
// The world of an update run: a home with an LKC4 (or LKC2) software token, the application object
// with its threads mutex, session and delegate thread, a root manager at 127.0.0.1 as the local
// manager, devices whose base keys are made on the card with known values, the Update task dialog,
// and nbxsim answering for the devices with the record of what each one received.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/quendalapp.h"
#include "app_card.h"
#include "document/document.h"
#include "model/osmaldevice.h"
#include "model/zephdevice.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"
#include "platform/ui/presenter.h"
#include "quendaltask/tasksdialog.h"
#include "runner_host.h"
#include "sending/documenthost.h"
#include "sending/update.h"

namespace sendtest {

inline CBuffer Buf(const std::string& s) { return CBuffer(s.data(), s.size()); }

CVlan Vlan(std::int32_t number, std::uint32_t address, std::vector<std::string> members = {});

struct Received {
  std::string oid;  // below the devices' arc, "128.25.0"
  int syntax = 0;
  std::string bytes;
};

struct SimDevice {
  SimDevice(std::string a, std::string v = "04.02.10", std::string e = {})
      : address(std::move(a)), version(std::move(v)), extra(std::move(e)) {}
  std::string address;
  std::string version;
  std::string extra;  // more settings lines
};

class UpdateRun : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Opens the card of that logical module; false (with a failure) when it cannot.
  bool OpenCard(const std::string& module = "kavrik.dll");
  // A ZEPH-family device at the address, DES3 keyed (or AES with `aes`), installed, registered and
  // modified, under `parent` (the topology root when null) and in the run's class list.
  CZephDevice* AddDevice(const std::string& name, const std::string& address, int model = 4,
                         CXelTreeItem* parent = nullptr, bool aes = false);
  // A Halvex device with that port configuration (its administration address is the conf's), AES keyed.
  COsmalDevice* AddHalvex(const std::string& name, COsmalConf conf, CXelTreeItem* parent = nullptr);
  // A Halvex device of two ports (the first on interface A with an administration and an IPsec
  // address, a VLAN whose members are "sys-a" and an unknown name, VRRP on it with one VRRP VLAN;
  // the second on interface B), and its QUIL group "quil-<name>".
  COsmalDevice* AddPortedHalvex(const std::string& name, std::uint32_t adminAddress);
  CXelTreeItem* ItemOf(CXelObject* object);
  void StartSim(const std::vector<SimDevice>& devices);
  // Runs Update All through the task dialog's Execute, as the document's command does.
  void RunAll(int modifiedOnly = 0);
  void RunOne(CVpnDevice* device);
  std::map<std::string, std::vector<Received>> ReadReceived();
  // Base keys, slot, state flags, the tree and the class list for a created device.
  CZephDevice* Equip(CZephDevice* d, const std::string& name, CXelTreeItem* parent, bool aes);
  unsigned RowState(const std::string& device);
  std::string RowStateLabel(const std::string& device);
  std::vector<std::string> RowMessages(const std::string& device);

  nbx::test::TempHome home{true};
  nbx::ui::ScriptedPresenter ui;
  std::unique_ptr<nbx::ui::PresenterScope> scope;
  std::unique_ptr<CQuendalApp> app;
  std::unique_ptr<CQuendalDocument> doc;
  std::unique_ptr<CQuendalTasksDialog> dialog;
  nbx::test::Token token;
  int slot = -1;
  int port = 0;
  nbx::test::Child sim;
  std::string simGlobals;  // more global settings lines of the next StartSim
  CXelTreeItem* topology = nullptr;
  std::map<std::string, std::string> des3;  // device name -> base key value
  std::map<std::string, std::string> kbc, kbi;
  std::map<std::string, CZephDevice*> devices;
  nbx::test::AppCard appCard;
  // The document's runs, as the console wires them; a test may set its own multi-device runner.
  nbx::test::RunnerDocumentHostOf<CSendingDocumentHost> sending;
  std::unique_ptr<ScopedDocumentHost> sendingScope;
};

}  // namespace sendtest
