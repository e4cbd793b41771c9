/*
 * Puts script text through reading, checking and applying against a small model, and gives tests
 * the means to look at the result. SetUp opens the card, hands its master key to the host and
 * hangs a root manager below the topology root; apply then wraps a script body in its prologue and
 * runs it. Journal callbacks end up as short strings in the recording host, messages in the
 * presenter, and the new objects in the tree, which is where the helpers look them up.
 */
#pragma once
// Scripts read, checked and applied to the model, with a software token through the card stand-in
// for the devices' keys and a host that records the journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "../src/resource.h"
#include "card_test_util.h"
#include "model/clients.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"
#include "scripts/applyhost.h"
#include "scripts/commands.h"
#include "scripts/engine.h"
#include "scripts/reader.h"
#include "scripts/vocabulary.h"
#include "scripts/writer.h"

using namespace nbx::scripts;

// The journal records of the apply, with whether the object's fields changed.
struct RecordingHost : CScriptApplyHost {
  std::vector<std::string> records;
  int promiscuous = 0;
  std::vector<CVpnQuilGroup*> plane;  // the client VPN groups of the active plane
  // A group already in the plane is refused with false, so the list holds a pointer once.
  bool AddToActiveQuilGroupList(CVpnQuilGroup* group) override {
    if (std::find(plane.begin(), plane.end(), group) != plane.end()) return false;
    plane.push_back(group);
    return true;
  }
  int IsZeph3PromiscuousEnabled() override { return promiscuous; }
  void JournalCreate(const std::string& record, CXelObject* object) override {
    records.push_back(record + ":" + object->GetName());
  }
  // The suffix tells whether the parameters differ: record "R" on object "kept" gives "R:kept*"
  // after a change and "R:kept=" without one.
  void JournalModify(const std::string& record, CXelObject* object, const CScriptJournalParams& before,
                     const CScriptJournalParams& after) override {
    records.push_back(record + ":" + object->GetName() + (before == after ? "=" : "*"));
  }
};

// Nothing is escaped, so calls can nest: element("a", element("b", "1")) gives <a><b>1</b></a>.
inline std::string element(const std::string& tag, const std::string& inner) {
  return "<" + tag + ">" + inner + "</" + tag + ">";
}

inline std::string zephBody(const std::string& name, const std::string& a, const std::string& more = "") {
  return "<name>" + name + "</name><ip_addr_a>" + a + "</ip_addr_a><ip_mask_a>255.255.255.0</ip_mask_a>" + more;
}

class ScriptApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearRegistry(1, true);
    ASSERT_TRUE(model_test::OpenSlotZeroCard(token_, session_));
    master_ = model_test::MakeTestKnbx(*session_);
    state_.host.setSlotManagerKey(0, master_.GetHandle());
    root_ = CVpnManager::CreateRoot("manager", 0x0A0000FE, 30, 3, 600);
    root_->SetName("manager");
    root_->SetAddress(0x0A0000FE);
    roots_.topology->AddChild(root_);
  }
  // The key belongs to the session, so its handle is withdrawn from the host before the session is
  // closed.
  void TearDown() override {
    ClearRegistry(1, true);
    state_.host.setSlotManagerKey(0, 0);
    model_test::CloseCard(session_);
  }

  // Reads, checks and applies a script; false with the messages shown.
  bool apply(const std::string& body, bool started = true, const std::string& type = "network") {
    SetExpectedConfigurationType(type);
    const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<?configuration_type " + type + "?>\n" +
                             (started ? "<?processing start?>\n" : "") + "<root>\n" + body + "\n</root>\n";
    // A script that fails to read ends here, before ApplyDescriptors.
    if (ReadConfigurationScriptText(text) != SCRIPT_S_OK) return false;
    SetApplyConfigurationType(type);
    return ApplyDescriptors(1, true);
  }
  std::vector<unsigned> ids() const {
    std::vector<unsigned> out;
    for (const auto& m : state_.presenter.messages()) out.push_back(m.stringId);
    return out;
  }
  std::string lastText() const {
    auto m = state_.presenter.messages();
    return m.empty() ? std::string() : m.back().text;
  }
  CXelTreeItem* itemOf(CXelObject* o) {
    const auto* items = o ? o->GetTreeItems(roots_.topology) : nullptr;
    return items && !items->empty() ? items->front() : nullptr;
  }
  // Gives "-" for an object without item or parent; the topology root is recognised by pointer
  // before the parent's object is asked for its name.
  std::string parentName(CXelObject* o) {
    CXelTreeItem* item = itemOf(o);
    CXelTreeItem* parent = item ? item->GetParent() : nullptr;
    if (!parent) return "-";
    return parent == roots_.topology ? "internet" : parent->GetObject()->GetName();
  }

  nbx::test::TempHome home_;
  ModelState state_;
  ViewRoots roots_;
  RecordingHost host_;
  // Declared after host_, so it is destroyed first and does not outlive the host it refers to.
  ScopedScriptApplyHost hostScope_{host_};
  nbx::test::Token token_;
  std::unique_ptr<CCryptoSession> session_;
  CCryptoKey master_;
  CVpnManager* root_ = nullptr;
};
