/*
 * Puts the module's message texts into the shared string tables under kModule, once per process.
 * Each text is tied to an IDS_ identifier, and the numbers %1 to %4 mark where the caller's
 * arguments go, so the order of the arguments at a call and the numbers in the text must agree.
 * The function is the registration step named in RegistrationText, through which other code of the
 * module shows these texts.
 */
#include <mutex>

#include "platform/ui/strings.h"
#include "registration/resource.h"

namespace nbx::registration {

// Callers need not know whether the texts are there yet: further calls return without registering
// again. A change to a text must keep the meaning of its numbers. For
// IDS_FRONT_END_DEVICE_KEYS_MISSING, for instance, BuildFrontEndClasses passes the device's name
// and then the front end's, so %1 is the device and %2 the front end that is not updated. Swapping
// them would still build but would name the wrong device.
void RegisterRegistrationStrings() {
  // Static, so that all calls share the one flag; an ordinary local would register the table at
  // each call.
  static std::once_flag once;
  // Threads that arrive during the first call wait until it has finished, so none goes on with a
  // half-filled table. If the registration throws, the flag stays unset and the next call tries
  // again.
  std::call_once(once, [] {
    // A number may stand more than once in a text: IDS_SERIAL_REGISTERED_IN_CONFIGURATION uses %1
    // twice for the same serial. Line breaks are part of the text, and so are the escaped quotes
    // around a front end's name.
    ui::registerStrings(kModule, {
                                     {IDS_INVALID_TRAP_ENTRY, "Invalid trap entry."},
                                     {IDS_FILE_OPEN_FAILED, "CFile::Open(%1) failed - error: %2."},
                                     {IDS_ZRT_GENERATION_DATE, "Keys generation date"},
                                     {IDS_ZRT_GENERATION_NUMBER, "Keys generation number"},
                                     {IDS_ZRT_RECORDING_DATE, "Keys recording date"},
                                     {IDS_ZRT_RECORDING_NUMBER, "Keys recording number"},
                                     {IDS_ZRT_USER_NAME, "Authentified user name"},
                                     {IDS_ANOMALY_BLACK_LISTED, "%1 - Serial number in black list. Serial number: %2."},
                                     {IDS_ANOMALY_DEVICE_NOT_FOUND, "%1 - Not found device in NBX configuration. IPAdminAddress: %2."},
                                     {IDS_ANOMALY_WRONG_TYPE, "%1 - Device is not of the proper type in NBX configuration. Device name: %2 - IPAdminAddress: %3."},
                                     {IDS_ANOMALY_NOT_INSTALLED, "%1 - Device is not installed in NBX configuration. Device name: %2 - IPAdminAddress: %3."},
                                     {IDS_ANOMALY_NOT_GRANTED, "%1 - Device name: %2 - IPAdminAddress: %3 - Not granted rights for current user: %4."},
                                     {IDS_ANOMALY_INCOHERENT_SERIALS, "%1 - Incoherent serial numbers. Serial Number: %2 - Trap Serial Number: %3."},
                                     {IDS_ANOMALY_NO_ZRT_KEYS, "%1 - Device name: %2 - IPAdminAddress: %3 - Not loaded Zrt keys."},
                                     {IDS_ANOMALY_TIMEOUT, "%1 - Timeout on response from device: %2 - IPAdminAddress:%3."},
                                     {IDS_ANOMALY_ERROR_RESPONSE, "%1 - Error on response from device: %2 - IPAdminAddress: %3."},
                                     {IDS_ANOMALY_ABORTED, "%1 - Aborted by application. Device name: %2 - IPAdminAddress: %3."},
                                     {IDS_ANOMALY_NOT_ZRT_PERSONALIZED, "%1 - Device is not ZRT personalized in NBX configuration. Device name: %2 - IPAdminAddress: %3."},
                                     {IDS_ANOMALY_NOT_TO_REGISTER, "%1 - Serial number is not to be registered. Serial number: %2."},
                                     {IDS_ANOMALY_SEND_FAILED, "%1 - Error on sending Comm. Request. Device Name: %2 - IPAdminAddress: %3."},
                                     {IDS_ANOMALY_SMART_CARD_INSTALLED, "%1 - Device is already installed by smart card. Device Name: %2 - IPAdminAddress: %3."},
                                     {IDS_ANOMALY_NO_ACTIVE_MANAGER, "%1 - Device Name: %2 - IPAdminAddress: %3. No active manager for configuration."},
                                     {IDS_ANOMALY_FRONT_ENDS_UPDATE, "%1 - Device Name: %2 - IPAdminAddress: %3. Error on PrepareFrontEndsUpdate."},
                                     {IDS_ANOMALY_NOT_WHITE_LISTED, "%1 - Serial number not in white list. Serial number: %2."},
                                     {IDS_ANOMALY_SMART_CARD_CIK, "%1 - Device is in smartcard CIK mode in NBX configuration. Device name: %2 - IPAdminAddress: %3."},
                                     {IDS_SERIAL_REGISTERED_IN_CONFIGURATION, "Serial number %1 has already been registered with device %2 in configuration.\nSerial number %1 will be associated with device %3.\nProceed anyway?"},
                                     {IDS_SERIAL_REGISTERED_OUTSIDE, "Serial number %1 has already been registered with device %2 not in configuration.\nProceed anyway?"},
                                     {IDS_DEVICE_REGISTERED_OTHER_SERIAL, "Device %1 has already been registered with %2 serial number. New serial number is %3.\nProceed anyway?"},
                                     {IDS_FRONT_ENDS_NOT_UPDATED, "Some manager front ends could not be updated."},
                                     {IDS_FRONT_ENDS_INADEQUATE, "Some manager front ends do not have adequate version."},
                                     {IDS_FRONT_END_NOT_REGISTERED, "\"%1\" manager front end is not registered, and so is not updated."},
                                     {IDS_FRONT_END_NOT_INSTALLED, "\"%1\" manager front end is not installed in configuration, and so is not updated."},
                                     {IDS_FRONT_END_DEVICE_KEYS_MISSING, "The administration keys of device \"%1\" cannot be restored: front end \"%2\" is not updated."},
                                 });
  });
}

}  // namespace nbx::registration
