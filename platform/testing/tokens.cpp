#include "platform/testing/tokens.h"

#include <gtest/gtest.h>

#include "platform/pkcs11/card.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"

namespace nbx::test {

Token makeToken(const std::string& label, const std::string& userPin, const std::string& soPin) {
  Token t;
  auto r = run({"softhsm2-util", "--init-token", "--free", "--label", label, "--so-pin", soPin, "--pin", userPin},
               std::chrono::seconds(30));
  if (r.exitCode != 0) {
    ADD_FAILURE() << "softhsm2-util: " << r.out;
    return t;
  }
  CK_SLOT_ID slot = 0;
  if (!pkcs11::findTokenSlot(label, &slot)) {
    ADD_FAILURE() << "token " << label << " not listed";
    return t;
  }
  CK_RV rv = pkcs11::prepareToken(slot, soPin);
  if (rv != CKR_OK) {
    ADD_FAILURE() << "prepareToken: " << rv;
    return t;
  }
  t.slot = slot;
  t.label = label;
  t.soPin = soPin;
  t.userPin = userPin;
  return t;
}

void setCardModule(const std::string& logicalName) {
  registry::setString(registry::Root::LocalMachine, pkcs11::kSettingsKey, "Module", logicalName);
}

}  // namespace nbx::test
