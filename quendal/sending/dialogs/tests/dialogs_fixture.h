#pragma once
// The sending dialogs' tests' world: a private home, scripted answers, the document's model host,
// installed ZEPH-family devices in the program's list (with base keys, a card slot and a serial, so
// they pass the keys-and-registration check), the local manager, and the artifacts folder.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/console.h"
#include "document/modelhost.h"
#include "model/manager.h"
#include "model/zephdevice.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"

class QListWidget;

// A device whose base keys come from a smart card when asked.
struct TestDevice : CZephDevice {
  void SetSmartCardMode(int on) { m_persoSource = on ? 1 : 0; }
};

class SendingDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An installed device of the model, registered (keys, slot, serial) unless told otherwise.
  TestDevice* Device(const std::string& name, int model = ModelZeph3, bool registered = true,
                     std::uint32_t address = 0);
  std::vector<unsigned> MessageIds() const;
  static std::string Artifact(const std::string& name);
  static std::vector<std::string> Texts(QListWidget* list);

  nbx::test::TempHome home_;
  CConsoleInstallation console_;
  nbx::ui::ScriptedPresenter ui_;
  nbx::ui::PresenterScope presenterScope_{ui_};
  CDocumentModelHost host_;
  ScopedModelHost hostScope_{host_};
  std::unique_ptr<CVpnManager> manager_;
  std::vector<std::unique_ptr<TestDevice>> devices_;
  std::uint32_t nextAddress_ = 0x0A000001;
};
