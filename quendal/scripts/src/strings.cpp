#include <mutex>

#include "platform/ui/strings.h"
#include "resource.h"

namespace nbx::scripts {

void RegisterScriptStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
    ui::registerStrings(
        kModule,
        {
            {IDS_SCRIPT_IN_PROGRESS, "\"%1\" in progress: cannot process \"%2\"."},
            {IDS_SCRIPT_UNKNOWN_TAG, "Unknown tag \"%1\"."},
            {IDS_SCRIPT_TAG_UNEXPECTED, "\"%1\" tag unexpected while processing \"%2\"."},
            {IDS_SCRIPT_INVALID_TAG, "Invalid tag \"%1\" while processing \"%2\"."},
            {IDS_SCRIPT_NO_CREATION, "No creation in progress: cannot process \"%1\"."},
            {IDS_SCRIPT_VALUE_IS_TAG, "Parameter \"%1\" is equal to a tag."},
            {IDS_SCRIPT_PARAM_UNEXPECTED, "\"%1\" parameter unexpected while processing \"%2\"."},
            {IDS_SCRIPT_DUPLICATE_COMMAND, "Command \"%1\" with name \"%2\" already declared."},
            {IDS_SCRIPT_MANDATORY, "Mandatory parameter(s) is(are) not declared while processing \"%1\"."},
            {IDS_SCRIPT_PROFILE_UNDECLARED, "Profile \"%1\" referenced by \"%2\" not declared."},
            {IDS_SCRIPT_DOMAIN_UNDECLARED, "Domain \"%1\" referenced by add_to_domain not declared."},
            {IDS_SCRIPT_PARENT_NOT_DEVICE, "\"%1\" protecting object \"%2\" not declared as a device."},
            {IDS_SCRIPT_INVALID_CONFIGURATION_TYPE, "Invalid configuration type \"%1\"."},
            {IDS_SCRIPT_PI_MISSING, "\"%1\" processing instruction missing before \"%2\" tag."},
            {IDS_SCRIPT_INCOMPATIBLE, "\"%1\" uncompatible with \"%2\" configuration type."},
            {IDS_SCRIPT_EMPTY, "Empty configuration."},
            {IDS_SCRIPT_COPY_TARGET, "Target object \"%1\" for copy of \"%2\" not declared as a device."},
            {IDS_SCRIPT_COPY_OBJECT,
             "Object \"%1\" copied behind \"%2\" not found in topology as a host, manager or sub-manager."},
            {IDS_SCRIPT_DEVICE_UNDECLARED, "Device \"%1\" referenced by \"%2\" not declared."},
            {IDS_SCRIPT_MANAGER_UNDECLARED, "Manager \"%1\" referenced by \"%2\" not declared."},
            {IDS_SCRIPT_ROOT_DEVICE, "Root device \"%1\" for domain \"%2\" not declared in domain."},
            {IDS_SCRIPT_INVALID_ACTION, "Invalid action type \"%1\"."},
            {IDS_SCRIPT_PI_TWICE, "More than one \"%1\" processing instruction."},
            {IDS_SCRIPT_UNEXPECTED_TYPE, "Unexpected configuration type \"%1\" for opened XML configuration file"},
            {IDS_SCRIPT_CLIENT_GROUP, "Client group \"%1\" including client \"%2\" not declared."},
            {IDS_SCRIPT_ZEPH_PROFILE, "Profile \"%1\" referenced by set_security_zeph \"%2\" not declared."},
            {IDS_SCRIPT_HOST_PROFILE, "Profile \"%1\" referenced by set_security_host \"%2\" not declared."},
            {IDS_SCRIPT_NETWORK_PROFILE, "Profile \"%1\" referenced by set_network_zeph \"%2\" not declared."},
            {IDS_SCRIPT_OSMAL_PROFILE, "Profile \"%1\" referenced by set_security_osmal \"%2\" not declared."},
            {IDS_SCRIPT_VRRP_MEMBER, "Vrrp group member object \"%1\" not declared as a device."},
            {IDS_SCRIPT_VRRP_MEMBER_TWICE, "Vrrp group member \"%1\" already declared as a Vrrp group member."},
            {IDS_SCRIPT_DUPLICATED_VALUE, "Duplicated %1 \"%2\"."},
            {IDS_SCRIPT_VRRP_DELETE, "WARNING: Vrrp group to delete (%1) not declared."},
            {IDS_SCRIPT_SERVER, "Server \"%1\" for domain \"%2\" not declared in domain."},
            {IDS_DIFF_PARAMETER, "Parameter:"},
            {IDS_DIFF_EXPECTED, "Expected:"},
            {IDS_DIFF_OPERATING, "Operating:"},
            {IDS_SCRIPT_PARSING_ERROR, "Parsing error - line %1, column %2 - %3"},
            {IDS_SCRIPT_DOCTYPE,
             "The configuration script holds a document type declaration (line %1): scripts may not declare "
             "a document type."},
            {IDS_SCRIPT_APPLY_MISSING, "The \"%1\" command \"%2\" cannot be applied: this command is not available yet."},
            {IDS_SCRIPT_DEVICE_LOOP,
             "Device \"%1\" cannot be placed behind \"%2\": the devices behind one another form a loop."},
            {IDS_SCRIPT_WRITE_FAILED, "The configuration script \"%1\" could not be written."},
            {IDS_SCRIPT_READ_FAILED, "The configuration script \"%1\" could not be read."},
            {IDS_SCRIPT_VRRP_REFUSED, "Halvex device \"%1\" cannot take the Vrrp group \"%2\"."},
        });
  });
}

}  // namespace nbx::scripts
