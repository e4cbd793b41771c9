#pragma once
// A console with its trap link open (the relay absent, the question answered Yes) on a temporary
// home, and helpers to fill entries and compare the table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/quendalapp.h"
#include "platform/base/traptable.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"
#include "registration/traps.h"

struct TrapTableFixture : ::testing::Test {
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  CQuendalApp app;
  TrapTable* table = nullptr;

  void SetUp() override {
    presenter.answerMessages({nbx::ui::kIdYes});
    ASSERT_TRUE(app.OpenTrapLink());
    table = GetTrapTable();
    ASSERT_NE(nullptr, table);
  }

  std::vector<unsigned> Ids() const {
    std::vector<unsigned> ids;
    for (auto& m : presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }

  // A used entry written as the relay writes it, counted.
  void Put(unsigned i, std::uint32_t trap, const std::string& address, const std::string& data,
           std::uint32_t status, std::uint32_t rfu = 0, std::int64_t time = 1700000000) {
    TrapTableEntry& e = table->entries[i];
    if (e.status == kTrapStatusFree) ++table->header.usedCount;
    e = {};
    e.time = time;
    e.trap = trap;
    std::memcpy(e.ipAddress, address.data(), std::min(address.size(), sizeof e.ipAddress));
    std::memcpy(e.data, data.data(), std::min(data.size(), sizeof e.data));
    e.status = status;
    e.rfu = rfu;
  }

  using Snapshot = std::vector<unsigned char>;
  Snapshot Take() const {
    auto* b = reinterpret_cast<const unsigned char*>(table);
    return Snapshot(b, b + kTrapTableSize);
  }

  // No thread holds the table's mutex.
  bool MutexFree() {
    nbx::win::DWORD r = 0;
    std::thread([&] {
      r = nbx::win::WaitForSingleObject(app.m_hTrapMutex, 0);
      if (r == nbx::win::WAIT_OBJECT_0 || r == nbx::win::WAIT_ABANDONED_0) nbx::win::ReleaseMutex(app.m_hTrapMutex);
    }).join();
    return r == nbx::win::WAIT_OBJECT_0;
  }
};
