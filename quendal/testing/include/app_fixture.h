#pragma once
// The application object of the document tests and its QoS rules, reached without its headers
// (they do not mix with the model's).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CQuendalDocument;
class CQuendalApp;

namespace doctest {

class TestApp {
 public:
  TestApp();
  ~TestApp();
  void SetDocumentPath(const std::string& path);
  void SetDocument(CQuendalDocument* document);
  // Gives the application its threads mutex (the worker threads' lock).
  void EnableThreadsMutex();
  // The "ActiveProbePoints" switch.
  void SetProbePoints(int on);

 private:
  std::unique_ptr<CQuendalApp> app_;
};

// Replaces the rules by `count` default rules.
void SetQosRules(std::size_t count);
// Appends a rule of the ten words 1 to 10.
void AddNumberedQosRule();
std::size_t QosRuleCount();
std::int32_t QosRuleDscp(std::size_t index);

}  // namespace doctest
