/*
 * Holds the message texts of the CIK and Register exchanges and turns ids into plain text, anomaly
 * log lines or message boxes. Each entry point first makes sure the texts are registered, then
 * looks in this module's table and falls back to the registration module's for ids it lacks. Log
 * lines are built on the plain lookup, while boxes let the UI layer load the text and so depend on
 * its current resource module.
 */
#include "exchangestrings.h"

#include <mutex>

#include "app/helpers.h"
#include "cikregister/hooks.h"
#include "platform/base/format.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "registration/anomalies.h"

namespace nbx::cikregister {

namespace {
void RegisterStrings() {
  static std::once_flag once;
  // The flag is shared by all callers, so the table is registered once however often and from
  // whichever thread a text is asked for.
  std::call_once(once, [] {
    ui::registerStrings(kModule, {
        {IDS_TITLE_REQUEST_CIK, "Request CIK"},
        {IDS_TITLE_CIK_BEFORE_REGISTER, "CIK before Register"},
        {IDS_TITLE_REGISTER_PARAM_SENDING, "Register (Param Sending)"},
        {IDS_TITLE_SEND_CIK_BEFORE_REGISTER, "Request Send CIK before Register"},
        {IDS_TITLE_REQUEST_REGISTER, "Request Register"},
        {IDS_NO_DEVICE_TO_ACT_ON, "No device to perform action on."},
        {IDS_TIMEOUT_ON_RESPONSE, "Timeout on response from device \"%1\""},
        {IDS_ERROR_ON_RESPONSE, "Error on response from device \"%1\""},
        {IDS_DEVICE_REGISTERED, "Device \"%1\" %2 successfully registered."},
        {IDS_CARD_ERROR, "Local cryptography error."},
        {IDS_CREATE_KBC_FAILED, "Cannot create ZEPH Kbc key."},
        {IDS_CREATE_KBI_FAILED, "Cannot create ZEPH Kbi key."},
        {IDS_MEMORY_ALLOCATION_ERROR, "memory allocation error"},
        {IDS_CIK_SENT, "CIK successfully sent to \"%1\" device"},
        {IDS_ALREADY_REGISTERED, "Device %1 %2 already registered. Do you really want to register it once more?"},
        {IDS_BOX_BLACK_LISTED, "Device %1 with %2 serial number is in blacklist."},
        {IDS_BOX_NOT_TO_REGISTER, "Device %1 with %2 serial number is not to be registered."},
        {IDS_REQUEST_ABORTED, "Request to device \"%1\" aborted."},
        {IDS_FRONT_END_UPDATED, "Front end device \"%1\" successfully updated."},
        {IDS_BOX_NOT_WHITE_LISTED, "Device %1 with %2 serial number is not in whitelist."},
        {IDS_BOX_SERIAL_NOT_RECORDABLE,
         "Device %1 sent the serial number \"%2\", which the register database cannot hold (a line break, a "
         "leading blank or too long): it is not registered."},
        {IDS_ANOMALY_SERIAL_NOT_RECORDABLE,
         "%1 - Serial number \"%2\" cannot be held by the register database: not registered."},
        {IDS_REINSTALL_ZRT_CDROM, "(Re)install ZRT CDROM."},
        {IDS_ANOMALY_CARD_REFUSED, "%1 - Local cryptography error. Device name: %2 - IPAdminAddress: %3."},
        {IDS_ANOMALY_NO_PERSO_KEYS, "%1 - Device name: %2 - IPAdminAddress: %3 - Personalisation keys not present."},
    });
  });
}
}  // namespace

std::string ExchangeText(unsigned id) {
  RegisterStrings();
  // This module's table wins when both define an id; the registration texts are registered only
  // once a lookup misses here.
  if (ui::hasString(kModule, id)) return ui::loadString(kModule, id);
  registration::RegisterRegistrationStrings();
  return ui::loadString(kRegistrationModule, id);
}

std::string FormatExchangeAnomaly(unsigned id, std::initializer_list<std::string> args) {
  std::vector<std::string> escaped;
  for (const std::string& a : args) escaped.push_back(EscapeAnomalyInsert(a));
  return insertArgs(ExchangeText(id), escaped);
}

int ExchangeMessageBox(unsigned id, unsigned style, const std::vector<std::string>& args) {
  RegisterStrings();
  registration::RegisterRegistrationStrings();
  // The box call takes an id but no module, so the module owning the id has to be made current
  // first.
  const std::string previous = ui::setResourceModule(ui::hasString(kModule, id) ? kModule : kRegistrationModule);
  const int answer = ui::messageBoxId(id, style, args, AppTitle());
  // The resource module is shared UI state: left switched, later id lookups by other code would go
  // to the wrong table.
  ui::setResourceModule(previous);
  return answer;
}

}  // namespace nbx::cikregister
