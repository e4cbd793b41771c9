#pragma once
// The world of the device-read tests: the sheets' world with the secured SNMP layer started on a
// free loopback port, devices keyed with base keys on the software token, and nbxsim answering
// for them with what each test gives it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kelvet/comrequest.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "model/manager.h"
#include "platform/base/appkeys.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "sheets_fixture.h"

inline std::string Hex(const std::string& b) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (unsigned char c : b) r += {d[c >> 4], d[c & 15]};
  return r;
}

struct Received {
  std::string oid;  // below the devices' arc
  std::string bytes;
};

class DeviceReadsTest : public SheetsTest {
 protected:
  void SetUp() override {
    SheetsTest::SetUp();
    port_ = nbx::test::freeUdpPort();
    nbx::registry::setDword(nbx::registry::Root::CurrentUser, nbx::kAppSnmpKey, "AgentPort",
                            static_cast<std::uint32_t>(port_));
    ASSERT_TRUE(ComInit(0, 0, nbx::kAppMaker, nbx::kAppProduct, nullptr, nullptr, nbx::kAppLogKey, nbx::kAppSnmpKey,
                        nullptr, nullptr, 0));
    if (!GetLocalManager(1)) SetLocalManager(GetRootManager());
    GetRootManager()->SetAcknowledgementTimeout(1);
    GetRootManager()->SetNumberOfAttempts(1);
  }
  void TearDown() override {
    CloseAllObjectWindows(1);
    Pump();
    sim_.stop();
    SheetsTest::TearDown();
    ComClose();
  }

  // An installed device answering at 127.0.58.<host>, keyed with base keys on the token; its
  // simulator section gets `extra`.
  CZephDevice* Keyed(const std::string& name, std::uint32_t host, const std::string& extra, int model = ModelZeph3,
                     bool aes = false) {
    return Key(Installed(name, host, model), host, extra, aes);
  }
  // The device answering at 127.0.58.<host>, keyed with base keys on the token (made for the
  // identifier 5800 + host); its simulator section gets `extra`.
  template <class Device>
  Device* Key(Device* d, std::uint32_t host, const std::string& extra, bool aes = false) {
    if (!d) return nullptr;
    const std::string name = d->GetName();
    const int model = d->GetDeviceModel();
    const std::uint32_t address = 0x7F3A0000u + host;
    d->SetAdminAddress(address);
    EXPECT_EQ(1, d->SetBaseKeyIdentifier(-1, 5800 + host));
    const CBuffer id = d->GetBaseKeyId();
    std::string section = "[device " + FormatIpAddress(address) + "]\nserial = S" + name + "\n";
    auto value = [host](std::size_t n, int salt) {
      std::string v(n, '\0');
      for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<char>(host * 13 + salt + 7 * i);
      return v;
    };
    if (aes) {
      const std::string kbc = value(32, 1), kbi = value(32, 2);
      session_->Key(CKeyProfile(KeyBase_Kbc, DevZeph, id).Generate(), CBuffer(kbc.data(), kbc.size()));
      session_->Key(CKeyProfile(model == ModelHalvex ? KeyBase_KbiSHA256 : KeyBase_Kbi, DevZeph, id).Generate(),
                    CBuffer(kbi.data(), kbi.size()));
      d->SetAesMode(1);
      section += "kbc = " + Hex(kbc) + "\nkbi = " + Hex(kbi) + "\n";
    } else {
      const std::string des3 = value(24, 3);
      session_->Key(CKeyProfile(KeyBase, DevZeph, id).Generate(), CBuffer(des3.data(), des3.size()));
      d->SetAesMode(0);
      section += "des3 = " + Hex(des3) + "\n";
    }
    d->SetSlotNumber(0);
    EXPECT_EQ(1, d->LookUpBaseKeys(0));
    d->SetSerialNumber("S" + name);
    sections_ += section + extra;
    return d;
  }
  void StartSim() {
    const std::string conf = home_.path("sim.conf");
    std::ofstream(conf) << "agent_port = " << port_ << "\nrecord = " << home_.path("received.txt")
                        << "\nrecord_gets = 1\n"
                        << sections_;
    ASSERT_TRUE(nbx::test::startSimulator(sim_, conf, home_.path("sim.log"))) << "nbxsim did not start";
  }
  // What the device received, in order: GETs and SETs with the values sent.
  std::vector<Received> ReceivedBy(CVpnDevice* d) {
    std::vector<Received> out;
    std::ifstream in(home_.path("received.txt"));
    std::string address, oid, hex;
    int syntax = 0;
    const std::string arc = KELVET_ARC ".";
    while (in >> address >> oid >> syntax >> hex) {
      if (address != FormatIpAddress(d->GetAdminAddress())) continue;
      std::string bytes;
      for (std::size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      out.push_back({oid.rfind(arc, 0) == 0 ? oid.substr(arc.size()) : oid, bytes});
    }
    return out;
  }
  static bool WaitFor(const std::function<bool()>& done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return true;
  }
  // Runs a command of the topology view on the device's item.
  void Command(CVpnDevice* d, int id) {
    topology_->SelectItem(static_cast<nbx::ui::HTreeItem>(items_[d]->GetTreeItemHandle()));
    topology_->OnCmdMsg(id, nullptr);
    Pump();
  }
  template <class W>
  static W* WindowOf(CVpnDevice* d) {
    return dynamic_cast<W*>(d->GetPropertySheet());
  }
  static std::string Text(nbx::ui::Dialog& w, int id) {
    auto* e = w.item<QLineEdit>(id);
    return e ? e->text().toStdString() : std::string("?");
  }

  int port_ = 0;
  nbx::test::Child sim_;
  std::string sections_;
};

inline std::string Object(const std::string& oid, const std::string& bytes) {
  return "object " KELVET_ARC "." + oid + " = x:" + Hex(bytes) + "\n";
}

