/*
 * Sets fields of an application object that TestApp owns, and edits the program-wide QoS rule
 * list, which the free functions reach without a TestApp.
 */
#include "app_fixture.h"

#include "app/quendalapp.h"

namespace doctest {

TestApp::TestApp() : app_(std::make_unique<CQuendalApp>()) {}
TestApp::~TestApp() = default;
void TestApp::SetDocumentPath(const std::string& path) { app_->m_CmdInfo.m_strDefaultDocumentPath = path; }
void TestApp::SetDocument(CQuendalDocument* document) { app_->m_pDocument = document; }
void TestApp::SetProbePoints(int on) { app_->m_bActiveProbePoints = on; }
void TestApp::EnableThreadsMutex() {
  // An existing mutex is kept, so a repeated call does not replace the handle.
  if (!app_->m_hThreadsMutex) app_->m_hThreadsMutex = nbx::win::CreateMutex(nullptr, 0, nullptr);
}

void SetQosRules(std::size_t count) { g_QosRules.Rules().assign(count, QoSRule{}); }
void AddNumberedQosRule() { g_QosRules.AddTail(QoSRule{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); }
std::size_t QosRuleCount() { return g_QosRules.GetCount(); }
// at() throws for an index past the last rule.
std::int32_t QosRuleDscp(std::size_t index) { return g_QosRules.Rules().at(index).dscp; }

}  // namespace doctest
