#pragma once
// Stands in for the card's PKCS#11 module (the LKC2 and LKC4 card libraries). This shared library is
// itself a PKCS#11 module: C_GetFunctionList hands out a function list of its own that forwards to the
// token module named by the setting "TokenModule" (default SoftHSM2's libsofthsm2.so), and it exports
// the card maker's extensions. What the card does beyond the token module is done here:
//  - only initialised tokens are listed (the token module always adds a free slot);
//  - every secret or private key made by any path (generate, create, unwrap, derive) is created
//    CKA_EXTRACTABLE, CKA_SENSITIVE and CKA_WRAP_WITH_TRUSTED, so nobody reads or wraps its value
//    except this stand-in, through the token's trusted key (label kTrustedKeyLabel, made by the
//    security officer with prepareToken, its value the binary setting "TrustedKey");
//  - a key the system makes non-extractable keeps CKA_EXTRACTABLE true on the module and carries the
//    record kNonExtractableMark at the end of its CKA_LABEL (SoftHSM2 lets no other attribute be
//    changed and read back); the stand-in answers CKA_EXTRACTABLE false and the label without the
//    mark, refuses the module's own wraps (AES key wrap) of the key, and never makes it extractable
//    again, while the card's wraps (DES3-ECB, DES3-CBC, AES-CBC, AES-CBC-PAD), saves and reloads still
//    take it;
//  - what pkcs11-tool --list-objects shows of a key of the system: its class, type and CKA_ID, "Access:
//    sensitive, extractable" and, for a key kept in the card, the mark in its label; reading its value
//    and wrapping it (--read-object, --wrap) are refused;
//  - wraps and unwraps are the encryption and decryption of the key value with the wrapping key's
//    value by the mechanism, done here with both values read through the trusted key and wiped after
//    use, so the bytes are those a card produces;
//  - CKA_VALUE is answered (through the trusted key) for the keys the system makes to be read: the
//    client keys derived by kMechDeriveClient and keys unwrapped with CKA_SENSITIVE false and
//    CKA_EXTRACTABLE true; every other key's value stays refused;
//  - the token labelled by the setting "WdxTokenLabel" (the client-configuration token of the WDX
//    stand-in, libnbx_wdx_token) is never listed as a card slot;
//  - session objects default to CKA_PRIVATE false (a token key keeps the module's default, private,
//    unless its key profile says otherwise: the rights keys are public token keys).
// Logins: on LKC4 the system logs the user in itself (C_Login after its password check); on LKC2
// RQ7300_UserLogin asks the PIN at the secure pad (a secret prompt of the presenter) and logs the user
// in on every initialised token, holding one session per token so the login lasts until C_Finalize.
// The trusted key is made once per token by the security officer when the token is made (test
// fixtures, nbx-card-token), with the same value on every token so that saved keys reload on any.
//
// Extensions and the card kind (the system's own checks decide LKC2 or LKC4 by the configured logical
// module name "kavrik.dll" / "lorvex_lib.dll"; the answers below are those of this module):
//   extension                      LKC2 answer            LKC4 answer (the system gets 84 from
//                                                         CPkcsContext for the RQ7300_* calls)
//   RQ7300_UserLogin               PIN pad, C_Login       84 (from CPkcsContext)
//   RQ7300_CreateUserAdminCard     PIN pad question       84
//   RQ7300_Save_Keys/Reload_Keys   LKC2 blobs (0x56 ...)  84
//   RQ7300_CREATE_VPNC, RQ7300_CreateInstall_VPN  card question  84
//   RQ7300_Login                   0                      84
//   RQ7300_GetZODParam/KeyStatus   the four pools         84 (CZodKeysManagement keeps eight)
//   RQ7300_GetTokenStatus          0, status record       0, status record (start-up reads word 4)
//   VZE_UpdateTokenObjectList      0                      0
//   VZE_TransWrapKey               0                      0
//   VZE_SaveKeysWithHandles        0                      0
// The status record's fourth word is kTransWrapLevel (at least 152, so re-wraps go through
// VZE_TransWrapKey), the status word at offset 172 is 0 (card installed), hardware 1.0 and firmware
// 2.6 at offsets 140..143, CIP 1 and IOP 1 at offsets 176 and 180.
#include <cstdint>
#include <string>
#include <string_view>

#include <p11-kit/pkcs11.h>

#include "platform/base/appkeys.h"

namespace nbx::pkcs11 {

// Settings (machine root of the settings store).
inline constexpr const char* kSettingsKey = nbx::kAppCardKey;
inline constexpr const char* kTokenModuleValue = "TokenModule";      // string: token module path
inline constexpr const char* kTrustedKeyValue = "TrustedKey";        // binary: 32-byte AES value
inline constexpr const char* kDefaultTokenModule = "/usr/lib/softhsm/libsofthsm2.so";
// The client-configuration (WDX) token: a token of the same token module under this label, shown
// only by the WDX stand-in (libnbx_wdx_token) and never as a card slot.
inline constexpr const char* kWdxTokenLabelValue = "WdxTokenLabel";  // string
inline constexpr const char* kDefaultWdxTokenLabel = "WDX";
// The LKC2 card's generation text answered by RQ7300_GetCardVersion.
inline constexpr const char* kCardVersionValue = "CardVersion";  // string
inline constexpr const char* kDefaultCardVersion = "V2";

inline constexpr const char* kTrustedKeyLabel = "nbx card trusted key";
// The stand-in's record of a key made non-extractable: this suffix of its CKA_LABEL on the module
// (SoftHSM2 lets no other attribute of a key be changed and read back), hidden from the system.
inline constexpr const char* kNonExtractableMark = " [card only]";
inline constexpr std::uint32_t kTransWrapLevel = 152;

// The card maker's mechanisms.
inline constexpr CK_MECHANISM_TYPE kMechDeriveClient = 0x80000007;  // param: 4-byte LE client identity
inline constexpr CK_MECHANISM_TYPE kMechDeriveVpnc = 0x80000807;    // CKM_LKC4_DERIVE_VPNC, 4-byte LE param
inline constexpr CK_MECHANISM_TYPE kMechExport = 0x80000008;        // export record, wrapping handle 1
inline constexpr CK_MECHANISM_TYPE kMechDeriveSerial = 0x8000000A;  // param: the serial text
inline constexpr CK_MECHANISM_TYPE kMechSave = 0x80000010;          // saved-key form, no wrapping key
inline constexpr CK_MECHANISM_TYPE kMechJxbPad = 0x80000011;   // unwrap: the JXB key typed at the pad
inline constexpr CK_OBJECT_HANDLE kExportWrapHandle = 1;

// Token status record of RQ7300_GetTokenStatus.
struct rq_status_token {
  std::uint8_t bytes[256];
};

// Makes the trusted key on an initialised token (security officer login; no user session may be
// open). Its value is the setting "TrustedKey"; when the setting is absent a random value is made
// and stored, so every token prepared afterwards shares it. 0 or the module's CK_RV.
CK_RV prepareToken(CK_SLOT_ID slot, std::string_view soPin);

// The slot id of the initialised token whose label (trailing blanks removed) is `label`.
bool findTokenSlot(std::string_view label, CK_SLOT_ID* slot);

// Initialises a free token of the token module under `label` with both PINs through the module's
// own calls (C_InitToken, then C_InitPIN as security officer), so no PIN passes through another
// process; `slot` is the token's slot once initialised. 0 or the module's CK_RV.
CK_RV initToken(std::string_view label, std::string_view soPin, std::string_view userPin, CK_SLOT_ID* slot);

}  // namespace nbx::pkcs11

// The card maker's extensions, exported as a card module exports them (looked up with dlsym).
extern "C" {
CK_RV RQ7300_UserLogin(CK_SLOT_ID slot, const char* login);
CK_RV RQ7300_CreateUserAdminCard(CK_SLOT_ID slot, const char* login);
CK_RV RQ7300_Save_Keys(CK_SLOT_ID slot, CK_ULONG first, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                       CK_ULONG objectClass, CK_BYTE_PTR out, CK_ULONG_PTR len);
CK_RV RQ7300_Reload_Keys(CK_SLOT_ID slot, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_BYTE_PTR blob,
                         CK_ULONG_PTR len);
CK_RV RQ7300_GetTokenStatus(CK_SLOT_ID slot, nbx::pkcs11::rq_status_token* status);
CK_RV RQ7300_GetCardVersion(char* out, CK_ULONG size);
CK_RV RQ7300_CREATE_VPNC(CK_ULONG session, CK_ULONG key, CK_ULONG group, CK_ULONG client);
CK_RV RQ7300_CreateInstall_VPN(void* service, void* record, CK_ULONG key);
CK_RV RQ7300_Login(CK_ULONG a, CK_ULONG b);
CK_RV VZE_UpdateTokenObjectList(CK_SLOT_ID slot);
// Re-wraps `in` (wrapped under oldKey by unwrapMech) under newKey by wrapMech inside the card.
CK_RV VZE_TransWrapKey(CK_SESSION_HANDLE s, CK_MECHANISM_PTR unwrapMech, CK_OBJECT_HANDLE oldKey,
                       CK_MECHANISM_PTR wrapMech, CK_OBJECT_HANDLE newKey, CK_BYTE_PTR in, CK_ULONG inLen,
                       CK_BYTE_PTR out, CK_ULONG_PTR outLen);
// Saved form of the given secret keys: records of a 4-byte big-endian length and the key in the
// card's saved-key form. 0, 336 with the needed length, or the first error.
CK_RV VZE_SaveKeysWithHandles(CK_SESSION_HANDLE s, const CK_OBJECT_HANDLE* keys, CK_ULONG count,
                              CK_BYTE_PTR out, CK_ULONG_PTR len);
}
