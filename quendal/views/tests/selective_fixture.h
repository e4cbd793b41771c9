#pragma once
// The selective-display tests' world: a private home, scripted answers, ZEPH devices in the
// program's list, the document's model host (a destroyed device leaves the families), and a
// document host that records the views' rebuilds and the toolbar's calls.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/host.h"
#include "document/modelhost.h"
#include "model/zephdevice.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"
#include "document/selectivedisplay.h"

struct SelectiveHost : CDocumentModelHost {
  int modified = 0;
  void documentModified() override { ++modified; }
};

// Records the views' rebuilds and the family buttons' calls.
struct SelectiveFrame : CDocumentHost {
  int rebuilds = 0;
  std::vector<std::string> calls;
  void RebuildSelectiveDisplayViews() override { ++rebuilds; }
  void ShowDisplayFamilyButton(int slot, const std::string& name) override {
    calls.push_back("show " + std::to_string(slot) + " " + name);
  }
  void RenameDisplayFamilyButton(int slot, const std::string& name) override {
    calls.push_back("rename " + std::to_string(slot) + " " + name);
  }
  void HideDisplayFamilyButton(int slot) override { calls.push_back("hide " + std::to_string(slot)); }
  void CheckDisplayFamilyButton(int slot) override { calls.push_back("check " + std::to_string(slot)); }
};

class SelectiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSelectiveDisplayFamilies();
    frame_.calls.clear();
  }
  void TearDown() override {
    while (!devices_.empty()) devices_.pop_back();
    ResetSelectiveDisplayFamilies();
  }

  CZephDevice* Device(const std::string& name, std::uint32_t adminAddress = 0x0A000001) {
    auto d = std::make_unique<CZephDevice>();
    d->SetName(name);
    d->SetAdminAddress(adminAddress);
    GetZephDeviceList()->push_back(d.get());
    devices_.push_back(std::move(d));
    return devices_.back().get();
  }
  void Delete(CZephDevice* d) {
    std::erase_if(devices_, [d](const std::unique_ptr<CZephDevice>& p) { return p.get() == d; });
  }
  // A family in the list with these members.
  CSelectiveDisplayFamily* Family(const std::string& name, std::vector<CZephDevice*> members) {
    auto* f = new CSelectiveDisplayFamily(name, "");
    f->GetMembers() = std::move(members);
    GetSelectiveDisplayFamilies().push_back(f);
    return f;
  }
  CSelectiveDisplayFamily* All() { return GetSelectiveDisplayFamilies().front(); }
  std::vector<int> Displayed() {
    std::vector<int> flags;
    for (CZephDevice* d : *GetZephDeviceList()) flags.push_back(d->IsDisplayed());
    return flags;
  }

  nbx::test::TempHome home_;
  nbx::ui::ScriptedPresenter ui_;
  nbx::ui::PresenterScope presenterScope_{ui_};
  SelectiveHost host_;
  ScopedModelHost hostScope_{host_};
  SelectiveFrame frame_;
  ScopedDocumentHost frameScope_{frame_};
  int& rebuilds_ = frame_.rebuilds;
  std::vector<std::string>& calls_ = frame_.calls;
  std::vector<std::unique_ptr<CZephDevice>> devices_;
};
