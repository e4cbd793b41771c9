/*
 * Makes software tokens for tests and stores the card module setting. A token is first
 * initialised, which yields its slot, then prepared on that slot with the SO PIN.
 */
#include "platform/testing/tokens.h"

#include <gtest/gtest.h>

#include "platform/pkcs11/card.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"

namespace nbx::test {

Token makeToken(const std::string& label, const std::string& userPin, const std::string& soPin) {
  Token t;
  CK_SLOT_ID slot = 0;
  CK_RV rv = pkcs11::initToken(label, soPin, userPin, &slot);  // no PIN on any command line
  if (rv != CKR_OK) {
    ADD_FAILURE() << "initToken " << label << ": " << rv;
    return t;
  }
  rv = pkcs11::prepareToken(slot, soPin);
  if (rv != CKR_OK) {
    ADD_FAILURE() << "prepareToken: " << rv;
    return t;
  }
  // Filled in only after both steps succeeded, so a failed call returns a default token.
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
