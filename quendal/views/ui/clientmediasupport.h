#pragma once
// What the client media sources share inside the views library.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/helpers.h"
#include "kelvet/cryptosession.h"
#include "platform/ui/moduletext.h"

class CQuendalTreeView;
class CVpnClient;
class CVpnClientGroup;

inline constexpr char kClientMediaStrings[] = "nbx_client_media";
void RegisterClientMediaStrings();

enum : unsigned {
  IDS_CM_LOCAL_CRYPTO_ERROR = 184,
  IDS_CM_SMART_CARD_FOLLOW = 396,
  IDS_CM_SMART_CARD_ERROR = 397,
  IDS_CM_APP_TITLE = 57344,
  IDS_CM_RETRIEVE_PASSWORD = 61384,
  IDS_CM_RETRIEVE_PASSWORDS = 61385,
  IDS_CM_OPEN_FAILED = 62215,
  IDS_CM_WDX_DONE = 62236,
  IDS_CM_KC_ATTRIBUTES = 62240,
  IDS_CM_WDX_SESSION = 62241,
  IDS_CM_WDX_INITIALIZE = 62242,
  IDS_CM_WDX_FIND = 62243,
  IDS_CM_WDX_DELETE = 62244,
  IDS_CM_WDX_SLOT_LIST = 62245,
  IDS_CM_WDX_NOT_PLUGGED = 62246,
  IDS_CM_WDX_NOT_READY = 62310,
  IDS_CM_WDX_CREATE = 62311,
  IDS_CM_WDX_NOT_LOGGED_IN = 62317,
  IDS_CM_WRITE_FAILED = 62328,
  IDS_CM_CLOSE_FAILED = 62329,
  IDS_CM_TEXT_FILTER = 62330,
  IDS_CM_CONFIGURATION_WRITTEN = 62332,
  IDS_CM_SERVER_LIST_WRITTEN = 62333,
  IDS_CM_ADDRESS_WRITTEN = 62334,
  IDS_CM_FILE_DIALOG_ERROR = 62481,
  IDS_CM_KA_ATTRIBUTES = 62798,
  IDS_CM_KTEMP = 62799,
  IDS_CM_WRAP_KC = 62800,
  IDS_CM_WRAP_KA = 62801,
  IDS_CM_UNWRAP_KC = 62802,
  IDS_CM_UNWRAP_KA = 62803,
};

// The client media's strings and boxes.
using ClientMediaText = nbx::ui::ModuleText<kClientMediaStrings, RegisterClientMediaStrings, AppTitle>;
// The start-up's services (views/clientmedia.h); null and 0 until installed.
void* ClientTokenFunctionList();
std::uint32_t ClientLocalIpAddress();
// The save dialog of a client file with its default name; nothing on Cancel.
std::optional<std::string> ChooseClientFile(const std::string& defaultName);
// The document marked modified and the views repainted (hint 1).
void ClientMediaDone(CQuendalTreeView& view);

// The client key: the card's derivation 0x80000007 of the identity (4 bytes little-endian) from the
// group key of slot 0. Raises CDravitException.
CCryptoKey DeriveClientKey(CCryptoSession& session, const CVpnClientGroup& group, const CVpnClient& client);
// Destroys a key of the console's card, a failure only logged by the card layer.
void DestroyQuietly(CCryptoSession& session, CCryptoKey key);

// What the installation file takes from the card's export record; wiped when it goes.
struct ClientExportRecord {
  unsigned char kbc[24] = {};
  unsigned char authentication[2] = {};
  std::string password;
  ClientExportRecord() = default;
  ClientExportRecord(const ClientExportRecord&) = delete;
  ClientExportRecord& operator=(const ClientExportRecord&) = delete;
  ~ClientExportRecord();
};
// The client key derived and exported on the slot-0 card (the derived key destroyed after); false
// after message 184 on a card failure or a malformed record.
bool ExportClientKey(const CVpnClientGroup& group, const CVpnClient& client, ClientExportRecord& out);
