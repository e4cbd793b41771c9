/*
 * Sets up and takes down the world a sending-dialog test runs in. SetUp creates the local manager
 * and publishes it; Device then makes test devices that the fixture owns, while the program's list
 * gets plain pointers to them. TearDown destroys the devices first and withdraws the manager from
 * the program before freeing it, so nothing reaches a dead manager.
 */
#include "dialogs_fixture.h"

#include <QListWidget>

#include <cstdlib>
#include <filesystem>

#include "model/slotnumber.h"

void SendingDialogsTest::SetUp() {
  manager_ = std::make_unique<CVpnManager>("manager", 0x7F000001, 30, 3, 600);
  SetLocalManager(manager_.get());
}

void SendingDialogsTest::TearDown() {
  ClearDevicesWithoutBaseKey();
  devices_.clear();
  SetLocalManager(nullptr);
  manager_.reset();
}

TestDevice* SendingDialogsTest::Device(const std::string& name, int model, bool registered, std::uint32_t address) {
  auto d = std::make_unique<TestDevice>();
  d->SetName(name);
  d->SetDeviceModel(model);
  const std::uint32_t a = address ? address : nextAddress_++;
  d->SetAdminAddress(a);
  d->SetAuditAddress(a);
  d->SetSupervisionAddress(a);
  d->SetInstalled(1);
  if (registered) {
    d->SetBaseKeys(CCryptoKey(11), CCryptoKey(12));
    d->SetSlotNumber(0);
    d->SetSerialNumber("SN-" + name);
  }
  GetZephDeviceList()->push_back(d.get());
  devices_.push_back(std::move(d));
  return devices_.back().get();
}

std::vector<unsigned> SendingDialogsTest::MessageIds() const {
  std::vector<unsigned> ids;
  for (const auto& m : ui_.messages()) ids.push_back(m.stringId);
  return ids;
}

std::string SendingDialogsTest::Artifact(const std::string& name) {
  const std::string folder = nbx::test::buildDir() + "/artifacts/sending_dialogs_tests";
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

std::vector<std::string> SendingDialogsTest::Texts(QListWidget* list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
  return texts;
}
