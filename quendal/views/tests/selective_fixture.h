#pragma once
// The selective-display tests' world: a private home, scripted answers, ZEPH devices in the
// program's list, the document's model host (a destroyed device leaves the families), and hooks
// that record the views' rebuilds and the toolbar's calls.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/modelhost.h"
#include "model/zephdevice.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"
#include "views/selectivedisplay.h"

struct SelectiveHost : CDocumentModelHost {
  int modified = 0;
  void documentModified() override { ++modified; }
};

class SelectiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSelectiveDisplayFamilies();
    SetSelectiveDisplayRebuildHook([this] { ++rebuilds_; });
    SelectiveDisplayToolbar bar;
    bar.show = [this](int slot, const std::string& name) { calls_.push_back("show " + std::to_string(slot) + " " + name); };
    bar.rename = [this](int slot, const std::string& name) { calls_.push_back("rename " + std::to_string(slot) + " " + name); };
    bar.hide = [this](int slot) { calls_.push_back("hide " + std::to_string(slot)); };
    bar.check = [this](int slot) { calls_.push_back("check " + std::to_string(slot)); };
    SetSelectiveDisplayToolbar(bar);
  }
  void TearDown() override {
    while (!devices_.empty()) devices_.pop_back();
    SetSelectiveDisplayRebuildHook(nullptr);
    SetSelectiveDisplayToolbar({});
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
  int rebuilds_ = 0;
  std::vector<std::string> calls_;
  std::vector<std::unique_ptr<CZephDevice>> devices_;
};
