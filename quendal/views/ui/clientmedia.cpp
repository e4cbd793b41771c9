// The client media commands of the tree views: the installation file, the configuration smart card,
// the server list and address files with the text-file procedure they share, the client passwords
// and the 3.02 migration of a client group.
#include "views/clientmedia.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/reauthenticate.h"
#include "app/rights.h"
#include "app/startup.h"
#include "clientmediasupport.h"
#include "document/document.h"
#include "dravit/dravit.h"
#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/services.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/archive/exceptions.h"
#include "platform/pkcs11/card.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "journal/params.h"
#include "qjournal/writers.h"
#include "rq7300tools/dialogs.h"
#include "rq7300tools/rq7300tools.h"
#include "sheets/clientgroupmigrationdialog.h"
#include "sheets/clientpassworddialog.h"
#include "sheets/clientspasswordsdialog.h"
#include "sheets/deleteclientgroupdialog.h"
#include "views/treeview.h"
#include "views/host.h"

namespace {

// Walk flags: descend, and the kinds visited.
constexpr std::uint32_t kCmWalkDescend = 0x1;
// Each kind has its own bit, so a walk can OR the kinds it wants with the descend bit.
constexpr std::uint32_t kCmWalkDomains = 0x10000;
constexpr std::uint32_t kCmWalkSystems = 0x40000;
constexpr std::uint32_t kCmWalkClientGroups = 0x100000;

std::string CmDotted(std::uint32_t hostOrder) {
  in_addr a{htonl(hostOrder)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// "%s[%d]_%s[%d]" of the group name, group number, client name and identity, then the suffix.
std::string CmDefaultName(const CVpnClientGroup& g, const CVpnClient& c, const char* suffix) {
  // The signed cast makes a group number of 0x80000000 or more appear negative here, while the
  // installation file prints the same number in hexadecimal. Group "Sales" number 3 and client
  // "pc" identity 12 with suffix ".txt" give "Sales[3]_pc[12].txt".
  return std::string(g.GetName()) + "[" + std::to_string(static_cast<std::int32_t>(g.GetNumber())) + "]_" +
         c.GetName() + "[" + std::to_string(c.GetIdentity()) + "]" + suffix;
}

// CR LF for every line feed, as a text-mode stream stores it.
std::string CmTextMode(const std::string& text) {
  // Callers pass bare line feeds: "a\n" becomes "a\r\n", but a line feed that already follows a
  // carriage return would get a second one. The extra sixteenth reserved is room for one added
  // character per 16 bytes of text; the string still grows if lines are shorter.
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

// The error number comes in as a parameter because later calls can overwrite errno, so callers
// must take it straight after the call that failed.
void CmFileError(unsigned id, const std::string& path, int err) {
  const auto cause = nbx::archive::FileException::fromErrno(err);
  ClientMediaText::message(id, nbx::ui::kMbIconError, {path, " " + FormatFileExceptionCause(static_cast<int>(cause))});
}

// ---- the server table walks ----

struct ServerWalk {
  // Borrowed for the length of one rebuild; the callbacks write into this client's server table.
  CVpnClient* client;
  // Whether a group holds the client, asked once per group and rebuild (a group sits in many domains).
  std::unordered_map<const CVpnClientGroup*, bool> holds;
};

// Walk callback that answers through its return value: 0 when the group holds the client, which
// CollectDomainServers tests for, and 1 to go on with the next group.
int IsClientNotInGroupItem(CXelTreeItem*, CXelTreeItem* item, void* context) {
  auto* walk = static_cast<ServerWalk*>(context);
  auto* group = dynamic_cast<CVpnClientGroup*>(item->GetObject());
  // Only a group of the client's own group name holds the client.
  if (!group || walk->client->GetGroupName() != group->GetName()) return 1;
  // The entry starts as false, so a group without the client is remembered as well, and its client
  // list is searched only the first time the group turns up.
  auto [at, added] = walk->holds.try_emplace(group, false);
  if (added) {
    const char* name = walk->client->GetName();
    for (const auto& entry : group->Clients())
      if (std::strcmp(entry.first->GetName(), name) == 0) {
        at->second = true;
        break;
      }
  }
  return at->second ? 0 : 1;
}

// Turns one system into a row of the client's server table, keyed by the system's address. It
// returns 1 even for a system it leaves out, so that the walk reaches the remaining ones. The
// first argument is the item the walk started on, here the domain.
int AddSystemServerEntry(CXelTreeItem* domainItem, CXelTreeItem* item, void* context) {
  auto* client = static_cast<ServerWalk*>(context)->client;
  auto* system = dynamic_cast<CVpnSystem*>(item->GetObject());
  if (!system) return 1;
  ClientServerEntry entry;
  entry.mask = system->GetRawMask();
  entry.versionKnown = 1;
  // The IPsec address and the software version belong to the device above the system in the tree,
  // so a system without such a device gets no row.
  CXelTreeItem* deviceItem = item->FindAncestorOfType(kTypeDevice, 0);
  auto* device = deviceItem ? dynamic_cast<CVpnDevice*>(deviceItem->GetObject()) : nullptr;
  if (!device) return 1;
  // In a centralized domain only systems behind one of its root devices count; in other domains
  // this test is skipped.
  if (auto* domain = dynamic_cast<CVpnDomain*>(domainItem->GetObject()); domain && domain->IsCentralized()) {
    const auto& roots = domain->GetRootDevices();
    if (std::find(roots.begin(), roots.end(), device) == roots.end()) return 1;
  }
  if (device->IsMorlFamily()) return 1;
  const auto* zeph = dynamic_cast<CZephDevice*>(device);
  const std::string version = zeph ? zeph->GetSoftwareVersion() : std::string();
  // A device that is not a CZephDevice, or has no version text, is marked as version unknown.
  if (version.empty()) entry.versionKnown = 0;
  // Version "04.01.24" itself is not above the threshold, so its row has no IPsec address, while
  // "04.01.25" gets one. An unknown version is treated like a recent one and gets the address too.
  if (version.empty() || IsVersionAbove(version, "04.01.24")) entry.ipsecAddress = device->GetIpsecAddress();
  // Two systems can share an address. The first row stays if it has an IPsec address; otherwise
  // the later row replaces it whole, mask and version flag included.
  auto [at, added] = client->GetServerTable().try_emplace(system->GetAddress(), entry);
  if (!added && at->second.ipsecAddress == 0) at->second = entry;
  return 1;
}

// A domain contributes its systems only if a client group below it holds the client, which the
// first walk reports by returning 0. The result is 1 either way, so one domain without the client
// does not end the search through the others.
int CollectDomainServers(CXelTreeItem*, CXelTreeItem* item, void* context) {
  if (item->WalkSubtree(IsClientNotInGroupItem, kCmWalkClientGroups | kCmWalkDescend, context) == 0)
    item->WalkSubtree(AddSystemServerEntry, kCmWalkSystems | kCmWalkDescend, context);
  return 1;
}

}  // namespace

// ---- shared pieces ----------------------------------------------------------------------------

void RegisterClientMediaStrings() {
  static std::once_flag once;
  // Repeated or concurrent calls register the table once. The %1 and %2 marks are filled from the
  // argument list given to ClientMediaText::message, so a changed text must keep the marks its
  // callers supply.
  std::call_once(once, [] {
    nbx::ui::registerStrings(
        kClientMediaStrings,
        {
            {IDS_CM_LOCAL_CRYPTO_ERROR, "Local cryptography error."},
            {IDS_CM_SMART_CARD_FOLLOW,
             "Follow instructions on smart card reader to create client installation card.\nClick OK when operation "
             "is successfully completed or Cancel if creation failed."},
            {IDS_CM_SMART_CARD_ERROR, "An error occured while generating client smart card (error %1).\nCard not generated."},
            {IDS_CM_APP_TITLE, "Veldmark Domain Manager"},
            {IDS_CM_RETRIEVE_PASSWORD, "Retrieve Client Password"},
            {IDS_CM_RETRIEVE_PASSWORDS, "Retrieve Clients Passwords"},
            {IDS_CM_OPEN_FAILED, "CFile::Open(%1) failed - error: %2."},
            {IDS_CM_WDX_DONE, "WDX successfully initialized."},
            {IDS_CM_KC_ATTRIBUTES, "An error occured while retrieving Kc attributes."},
            {IDS_CM_WDX_SESSION, "Cannot open WDX session."},
            {IDS_CM_WDX_INITIALIZE, "Cannot initialize WDX token."},
            {IDS_CM_WDX_FIND, "Cannot find WDX keys."},
            {IDS_CM_WDX_DELETE, "Cannot delete WDX key."},
            {IDS_CM_WDX_SLOT_LIST, "Cannot get WDX slot list."},
            {IDS_CM_WDX_NOT_PLUGGED, "WDX token is not plugged."},
            {IDS_CM_WDX_NOT_READY, "WDX token not ready."},
            {IDS_CM_WDX_CREATE, "Cannot create WDX key."},
            {IDS_CM_WDX_NOT_LOGGED_IN, "WDX user not logged in."},
            {IDS_CM_WRITE_FAILED, "CFile::Write(%1) failed - error: %2."},
            {IDS_CM_CLOSE_FAILED, "CFile::Close(%1) failed - error: %2."},
            {IDS_CM_TEXT_FILTER, "Text file (*.txt)|*.txt||"},
            {IDS_CM_CONFIGURATION_WRITTEN, "File %1 successfully written."},
            {IDS_CM_SERVER_LIST_WRITTEN, "File %1 successfully written."},
            {IDS_CM_ADDRESS_WRITTEN, "File %1 successfully written."},
            {IDS_CM_FILE_DIALOG_ERROR, "Cannot open the CFileDialog (error = %1)."},
            {IDS_CM_KA_ATTRIBUTES, "An error occured while retrieving Ka attributes."},
            {IDS_CM_KTEMP, "An error occured while generating KTemp key."},
            {IDS_CM_WRAP_KC, "Un error occured while wrapping Kc key."},
            {IDS_CM_WRAP_KA, "Un error occured while wrapping Ka key."},
            {IDS_CM_UNWRAP_KC, "Un error occured while unwrapping Kc key."},
            {IDS_CM_UNWRAP_KA, "Un error occured while unwrapping Ka key."},
        });
  });
}

// Returns nothing when the user cancels or the path is empty, and callers then stop without a
// message. The suffix is added only if the name has no extension: "list" becomes "list.txt", while
// "list.cfg" stays as it is.
std::optional<std::string> ChooseClientFile(const std::string& defaultName) {
  nbx::ui::FileRequest request;
  request.save = true;
  request.filter = ClientMediaText::text(IDS_CM_TEXT_FILTER);
  request.initialPath = defaultName;
  std::optional<std::string> path = nbx::ui::presenter().chooseFile(request);
  if (!path || path->empty()) return std::nullopt;  // a plain Cancel says nothing
  if (std::filesystem::path(*path).extension().empty()) *path += ".txt";
  return path;
}

// For commands that changed the client itself. The server list and address commands leave the
// model as it was and so do not call this.
void ClientMediaDone(CQuendalTreeView& view) {
  if (CQuendalDocument* doc = view.GetDocument()) {
    doc->SetModifiedFlag(1);
    doc->UpdateAllViews(1);
  }
}

// The session must be the one for slot 0, since the base key is the group's key in that slot. The
// caller owns the returned key and has to destroy it.
CCryptoKey DeriveClientKey(CCryptoSession& session, const CVpnClientGroup& group, const CVpnClient& client) {
  const auto identity = static_cast<std::uint32_t>(client.GetIdentity());
  // The identity is laid out low byte first by shifting, so the derived key does not depend on the
  // byte order of the host: 0x01020304 becomes 04 03 02 01.
  unsigned char param[4] = {static_cast<unsigned char>(identity), static_cast<unsigned char>(identity >> 8),
                            static_cast<unsigned char>(identity >> 16), static_cast<unsigned char>(identity >> 24)};
  CK_MECHANISM mech{nbx::pkcs11::kMechDeriveClient, param, sizeof param};
  return session.Derive(mech, group.GetSlotKey(0));
}

// Cleanup that cannot throw a CDravitException, so it may run inside a handler without replacing
// the error being handled. A null key is ignored.
void DestroyQuietly(CCryptoSession& session, CCryptoKey key) {
  if (!key) return;
  try {
    session.Destroy(key);
  } catch (const CDravitException&) {
  }
}

// Overwrites the key material on every way out of the owning scope, so the early returns in
// OnGenerateConfigurationFile need no cleanup of their own.
ClientExportRecord::~ClientExportRecord() {
  FillRandomBuffer(kbc, sizeof kbc);
  FillRandomBuffer(authentication, sizeof authentication);
  FillRandomBuffer(password.data(), password.size());
}

// Derives the client key, wraps it with the export mechanism and splits the resulting record:
// bytes 0 to 23 are kbc, 26 and 27 authentication, 28 to 31 the password length with the low byte
// first, and the password starts at 32. On failure it shows the message itself and returns false,
// so callers just return.
bool ExportClientKey(const CVpnClientGroup& group, const CVpnClient& client, ClientExportRecord& out) {
  CBuffer record;
  bool wellFormed = false;
  try {
    CCryptoSession* session = GetSlotCryptoSession(0);
    if (!session) throw CDravitException("No crypto session on slot 0");
    CCryptoKey key = DeriveClientKey(*session, group, client);
    try {
      CK_MECHANISM mech{nbx::pkcs11::kMechExport, nullptr, 0};
      record = session->Wrap(mech, CCryptoKey(nbx::pkcs11::kExportWrapHandle), key);
    } catch (const CDravitException&) {
      // The derived key must go before the error is passed on, as the outer handler no longer has
      // its handle.
      DestroyQuietly(*session, key);
      throw;
    }
    DestroyQuietly(*session, key);
    const unsigned char* p = record.Data();
    if (record.Size() >= 32) {
      // The last byte is widened before the shift because 0x80 or more moved up by 24 bits does
      // not fit a signed int.
      const std::uint32_t n = p[28] | p[29] << 8 | p[30] << 16 | static_cast<std::uint32_t>(p[31]) << 24;
      // Subtracting from the size, already known to be at least 32, avoids the overflow that
      // adding 32 to a huge length could cause. A 48-byte record accepts a length of 16 and
      // refuses 17.
      if (n <= record.Size() - 32) {
        std::memcpy(out.kbc, p, 24);
        out.authentication[0] = p[26];
        out.authentication[1] = p[27];
        out.password.assign(reinterpret_cast<const char*>(p + 32), n);
        wellFormed = true;
      }
    }
  } catch (const CDravitException&) {
  }
  // Reached after a crypto error as well as after success, since the handler above swallows the
  // exception; a malformed record and a failed call end in the same message.
  record.Wipe();
  if (!wellFormed) ClientMediaText::message(IDS_CM_LOCAL_CRYPTO_ERROR, nbx::ui::kMbIconError);
  return wellFormed;
}

// Compares the texts character by character, so the order is right only for versions with equally
// wide, zero-padded fields. Equal versions are not above each other.
bool IsVersionAbove(const std::string& version, const std::string& threshold) { return version > threshold; }

// Walks the domains, checks in each for a group holding the client, then adds that domain's
// systems. The table is cleared first, so it ends up empty if there is no root item.
void RebuildClientServerTable(CVpnClient* client) {
  if (!client) return;
  client->GetServerTable().clear();
  CXelTreeItem* root = GetDomainViewRootItem();
  if (!root) return;
  // A fresh ServerWalk for each rebuild keeps remembered group answers from outliving a change in
  // membership.
  ServerWalk walk{client, {}};
  root->WalkSubtree(CollectDomainServers, kCmWalkDomains | kCmWalkDescend, &walk);
}

// Writes the text with CR LF line ends and leaves the file read-only. Each failure is reported to
// the user here, so a caller that gets false only has to stop.
bool WriteReadOnlyTextFile(const std::string& path, const std::string& text, bool ownerOnly) {
  struct stat st{};
  // A read-only file of an earlier run may be replaced.
  if (::stat(path.c_str(), &st) == 0) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
  // This mode applies only when open creates the file, and the umask can narrow it; an existing
  // file keeps its own mode.
  const mode_t writing = ownerOnly ? 0600 : 0644;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, writing);
  // The lock does not wait: if another process holds one on the file, the call fails at once and
  // is reported as an open error.
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may change errno.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    CmFileError(IDS_CM_OPEN_FAILED, path, err);
    return false;
  }
  // A key file is owner-only even when it replaces a wider one.
  if (ownerOnly) ::fchmod(fd, 0600);
  std::string bytes = CmTextMode(text);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the buffer, so the loop continues from the count already done
    // and repeats a call interrupted by a signal.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so it is reported as a full disk; treating it as
      // progress would loop for ever.
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      FillRandomBuffer(bytes.data(), bytes.size());
      CmFileError(IDS_CM_WRITE_FAILED, path, err);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // This is a second copy of text that may hold a key, so it is overwritten on the failure path
  // above as well; the caller overwrites its own copy.
  FillRandomBuffer(bytes.data(), bytes.size());
  // Some file systems report a failed write only at close, so the result counts as part of the
  // writing.
  if (::close(fd) != 0) {
    CmFileError(IDS_CM_CLOSE_FAILED, path, errno);
    return false;
  }
  ::chmod(path.c_str(), ownerOnly ? 0400 : 0444);
  return true;
}

// ---- the token and the local address --------------------------------------------------------------

void* ClientTokenFunctionList() { return GetTokenFunctionList(); }
std::uint32_t ClientLocalIpAddress() { return GetLocalIpAddress(); }

// ---- the commands ---------------------------------------------------------------------------------

void CQuendalTreeView::RegisterClientMediaCommands() {
  // Each action is registered with the update handler that enables it. Conditions such as
  // blacklisting belong in the update handlers, while the actions look up the selection again when
  // they run.
  OnCommandWithGate(ID_VIEW_GENERATE_CONFIGURATION_FILE, [this] { OnGenerateConfigurationFile(); },
                    [this](nbx::ui::CmdUI& ui) { OnUpdateGenerateConfigurationFile(ui); });
  OnCommandWithGate(ID_VIEW_GENERATE_CONFIGURATION_SMART_CARD, [this] { OnGenerateConfigurationSmartCard(); },
                    [this](nbx::ui::CmdUI& ui) { OnUpdateGenerateConfigurationSmartCard(ui); });
  OnCommandWithGate(ID_VIEW_GENERATE_SERVER_LIST_FILE, [this] { OnGenerateServerListFile(); },
                    [this](nbx::ui::CmdUI& ui) { OnUpdateGenerateServerListFile(ui); });
  OnCommandWithGate(ID_VIEW_GENERATE_CLIENT_ADDRESS_FILE, [this] { OnGenerateClientAddressFile(); },
                    [this](nbx::ui::CmdUI& ui) { OnUpdateGenerateClientAddressFile(ui); });
  OnCommandWithGate(ID_VIEW_GENERATE_CONFIGURATION_WDX, [this] { OnGenerateConfigurationWdx(); },
                    [this](nbx::ui::CmdUI& ui) { OnUpdateGenerateConfigurationWdx(ui); });
  OnCommandWithGate(ID_VIEW_RETRIEVE_PASSWORD, [this] { OnRetrievePassword(); },
                    [this](nbx::ui::CmdUI& ui) { OnUpdateRetrievePassword(ui); });
  OnCommandWithGate(ID_VIEW_RETRIEVE_CLIENTS_PASSWORDS, [this] { OnRetrieveClientsPasswords(); },
                    [this](nbx::ui::CmdUI& ui) { OnUpdateRetrieveClientsPasswords(ui); });
  OnCommandWithGate(ID_VIEW_MIGRATE_FROM_302, [this] { OnMigrateFrom302(); },
                    [this](nbx::ui::CmdUI& ui) { OnUpdateMigrateFrom302(ui); });
}

// A non-null result guarantees that the group was found too, so callers may dereference the group
// once they have checked the client. A client whose group name matches no group counts as no
// selection.
CVpnClient* CQuendalTreeView::SelectedClient(CVpnClientGroup** group) const {
  auto* client = dynamic_cast<CVpnClient*>(GetSelectedItemObject());
  CVpnClientGroup* g = client ? CVpnClientGroup::FindByName(client->GetGroupName()) : nullptr;
  if (group) *group = g;
  return g ? client : nullptr;
}

namespace {
bool CmNoCertificate(const CVpnClient& c) { return c.GetCertificateData1().empty() && c.GetCertificateData2().empty(); }
// Groups of these kinds are refused the configuration file and the smart card.
bool CmWdxProvider(const CVpnClientGroup& g) { return g.IsClientType1() || g.IsFullAesProvider(); }
}  // namespace

void CQuendalTreeView::OnUpdateGenerateConfigurationFile(nbx::ui::CmdUI& ui) {
  if (!PassGate(ui)) return;
  CVpnClientGroup* group = nullptr;
  CVpnClient* client = SelectedClient(&group);
  // The client test has to come first, because the group pointer is null whenever the client is.
  ui.Enable(client && !CmWdxProvider(*group) && !client->IsBlacklisted(GetViewKind()) && CmNoCertificate(*client));
}

void CQuendalTreeView::OnGenerateConfigurationFile() {
  CVpnClientGroup* group = nullptr;
  CVpnClient* client = SelectedClient(&group);
  if (!client) return;
  // The path is asked for before any key is derived, so a Cancel leaves nothing to undo.
  std::optional<std::string> path = ChooseClientFile(CmDefaultName(*group, *client, ".txt"));
  if (!path) return;
  ClientExportRecord record;
  if (!ExportClientKey(*group, *client, record)) return;
  // The password is stored before anything is written.
  if (!client->SetPassword(record.password)) return;
  char line[64];
  std::string text = "# ZEPH/client installation file\n# idg\n";
  // Group number and identity are written in hexadecimal without padding: 26 becomes "1A".
  std::snprintf(line, sizeof line, "%X\n", group->GetNumber());
  text += line;
  text += "# idc\n";
  std::snprintf(line, sizeof line, "%X\n", static_cast<std::uint32_t>(client->GetIdentity()));
  text += line;
  text += "# Kbc\n";
  // The 24 bytes form one line of 48 hexadecimal digits, which is why the next heading begins with
  // a line feed.
  for (int i = 0; i < 24; ++i) {
    std::snprintf(line, sizeof line, "%02X", record.kbc[i]);
    text += line;
  }
  text += "\n# authentication\n";
  std::snprintf(line, sizeof line, "%02X%02X\n", record.authentication[0], record.authentication[1]);
  text += line;
  const bool written = WriteReadOnlyTextFile(*path, text, true);
  // Done before the result is checked, so the key text is overwritten after a failed write too.
  FillRandomBuffer(text.data(), text.size());
  if (!written) return;
  client->ClearCertificateData();
  client->SetFileConfigurationGenerated();
  ClientMediaDone(*this);
  ClientMediaText::message(IDS_CM_CONFIGURATION_WRITTEN, nbx::ui::kMbIconInformation, {*path});
  JournalCreateClientMedia(client, kJournalEntryClientConfigurationFile, *path);
}

void CQuendalTreeView::OnUpdateGenerateConfigurationSmartCard(nbx::ui::CmdUI& ui) {
  // Tested ahead of the common gate: in this mode the command is off whatever is selected.
  if (CPkcsContext::IsLKC4()) {
    ui.Enable(false);
    return;
  }
  if (!PassGate(ui)) return;
  CVpnClientGroup* group = nullptr;
  CVpnClient* client = SelectedClient(&group);
  ui.Enable(client && !CmWdxProvider(*group) && !client->IsBlacklisted(GetViewKind()) && CmNoCertificate(*client));
}

void CQuendalTreeView::OnGenerateConfigurationSmartCard() {
  CVpnClientGroup* group = nullptr;
  CVpnClient* client = SelectedClient(&group);
  if (!client) return;
  CK_RV rv = CKR_OK;
  try {
    CCryptoSession* session = GetSlotCryptoSession(0);
    if (!session) throw CDravitException("No crypto session on slot 0");
    CCryptoKey key = DeriveClientKey(*session, *group, *client);
    CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
    // Without a context the call counts as unsupported and takes the same error path as a refusal
    // by the token. The return code is kept until the derived key has been destroyed.
    rv = ctx ? ctx->RQ7300_CREATE_VPNC(static_cast<unsigned long>(*session), key, group->GetNumber(),
                                       static_cast<std::uint32_t>(client->GetIdentity()))
             : CKR_FUNCTION_NOT_SUPPORTED;
    DestroyQuietly(*session, key);
  } catch (const CDravitException&) {
    ClientMediaText::message(IDS_CM_LOCAL_CRYPTO_ERROR, nbx::ui::kMbIconError);
    return;
  }
  if (rv != CKR_OK) {
    ClientMediaText::message(IDS_CM_SMART_CARD_ERROR, nbx::ui::kMbIconError, {std::to_string(rv)});
    return;
  }
  // The card is completed at the reader, so the user's OK is what confirms it. On Cancel the
  // client keeps its certificate data and flags, and nothing is journaled.
  if (ClientMediaText::message(IDS_CM_SMART_CARD_FOLLOW, nbx::ui::kMbOkCancel | nbx::ui::kMbIconInformation) !=
      nbx::ui::kIdOk)
    return;
  client->ClearCertificateData();
  client->SetSmartCardConfigurationGenerated();
  ClientMediaDone(*this);
  JournalCreateClientMedia(client, kJournalEntryClientSmartCard, std::string());
}

void CQuendalTreeView::OnUpdateGenerateServerListFile(nbx::ui::CmdUI& ui) {
  if (!PassGate(ui)) return;
  CVpnClient* client = SelectedClient(nullptr);
  if (!client) {
    ui.Enable(false);
    return;
  }
  // The rebuild happens here because availability depends on the table having rows;
  // OnGenerateServerListFile then writes this same table without building it again.
  RebuildClientServerTable(client);
  ui.Enable(!client->GetServerTable().empty() && !client->IsBlacklisted(GetViewKind()));
}

void CQuendalTreeView::OnGenerateServerListFile() {
  CVpnClientGroup* group = nullptr;
  CVpnClient* client = SelectedClient(&group);
  if (!client) return;
  std::optional<std::string> path = ChooseClientFile(CmDefaultName(*group, *client, "_server.txt"));
  if (!path) return;
  // The table as the last availability pass rebuilt it.
  std::string text = "# ZEPH/client server list file\n";
  for (const auto& [address, entry] : client->GetServerTable()) {
    text += "#\n" + CmDotted(address) + "\n" + CmDotted(entry.mask) + "\n";
    if (entry.ipsecAddress) text += "#VPN_IPSEC_ADDR#" + CmDotted(entry.ipsecAddress) + "\n";
  }
  if (!WriteReadOnlyTextFile(*path, text)) return;
  ClientMediaText::message(IDS_CM_SERVER_LIST_WRITTEN, nbx::ui::kMbIconInformation, {*path});
  JournalGenerateClientServerListFile(client, *path);
}

void CQuendalTreeView::OnUpdateGenerateClientAddressFile(nbx::ui::CmdUI& ui) {
  if (!PassGate(ui)) return;
  CVpnClient* client = SelectedClient(nullptr);
  ui.Enable(client && client->GetIpAddress() != 0 && !client->IsBlacklisted(GetViewKind()));
}

void CQuendalTreeView::OnGenerateClientAddressFile() {
  CVpnClientGroup* group = nullptr;
  CVpnClient* client = SelectedClient(&group);
  // Zero means no address has been set, the same test the update handler makes.
  if (!client || !client->GetIpAddress()) return;
  std::optional<std::string> path = ChooseClientFile(CmDefaultName(*group, *client, "_address.txt"));
  if (!path) return;
  const std::string text = "# ZEPH/client address file\n#\n" + CmDotted(client->GetIpAddress());
  if (!WriteReadOnlyTextFile(*path, text)) return;
  ClientMediaText::message(IDS_CM_ADDRESS_WRITTEN, nbx::ui::kMbIconInformation, {*path});
  JournalGenerateClientAddressFile(client, *path);
}

// ---- passwords and the migration ---------------------------------------------------------------

bool CQuendalTreeView::ReauthenticateForPasswords(unsigned actionStringId) {
  // Both password commands call this before any password is read or shown, and stop if it fails.
  return ReauthenticateCurrentUser(ViewsHost().MainWindow(), ClientMediaText::text(IDS_CM_APP_TITLE),
                                   ClientMediaText::text(actionStringId));
}

void CQuendalTreeView::OnUpdateRetrievePassword(nbx::ui::CmdUI& ui) {
  if (!PassGate(ui)) return;
  CVpnClient* client = SelectedClient(nullptr);
  // The password is stored when the installation file is generated, so there is one to retrieve
  // only after that step.
  ui.Enable(client && CmNoCertificate(*client) && client->IsFileConfigurationGenerated());
}

void CQuendalTreeView::OnRetrievePassword() {
  CVpnClient* client = SelectedClient(nullptr);
  if (!client || !ReauthenticateForPasswords(IDS_CM_RETRIEVE_PASSWORD)) return;
  CBuffer password;
  if (!client->GetDecryptedPassword(password)) return;
  std::string text(reinterpret_cast<const char*>(password.Data()), password.Size());
  // Cuts the text at the first zero byte: "abc" followed by five zero bytes becomes three
  // characters. Without a zero byte the full length stays, as c_str supplies the terminator.
  text.resize(std::strlen(text.c_str()));
  password.Wipe();
  CDisplayClientPasswordDialog(text, ViewsHost().MainWindow()).DoModal();
  // DoModal returns only after the dialog is closed, so the text is no longer on display when it
  // is overwritten.
  FillRandomBuffer(text.data(), text.size());
  JournalRetrieveClientPassword(client);
}

void CQuendalTreeView::OnUpdateRetrieveClientsPasswords(nbx::ui::CmdUI& ui) {
  if (!PassGate(ui)) return;
  ui.Enable(dynamic_cast<CVpnClientGroup*>(GetSelectedItemObject()) != nullptr);
}

void CQuendalTreeView::OnRetrieveClientsPasswords() {
  auto* group = dynamic_cast<CVpnClientGroup*>(GetSelectedItemObject());
  if (!group || !ReauthenticateForPasswords(IDS_CM_RETRIEVE_PASSWORDS)) return;
  CDisplayClientsPasswordsDialog(group, ViewsHost().MainWindow()).DoModal();
  JournalRetrieveClientPasswords(group);
}

void CQuendalTreeView::OnUpdateMigrateFrom302(nbx::ui::CmdUI& ui) {
  if (!PassGate(ui)) return;
  ui.Enable(dynamic_cast<CVpnClientGroup*>(GetSelectedItemObject()) != nullptr);
}

void CQuendalTreeView::OnMigrateFrom302() {
  auto* group = dynamic_cast<CVpnClientGroup*>(GetSelectedItemObject());
  if (!group) return;
  const int answer = CClientGroupMigrationFrom302xxDialog(group, ViewsHost().MainWindow()).DoModal();
  // Only OK marks the document as changed, but the views are refreshed after any answer.
  if (answer == nbx::ui::kIdOk) GetDocument()->SetModifiedFlag(1);
  GetDocument()->UpdateAllViews(1);
}

// ---- client group removal ---------------------------------------------------------------------

void RemoveClientGroupAndKeys(CQuendalDocument* document, CVpnClientGroup* group) {
  if (!group) return;
  for (int slot = 0; slot < GetCryptoSlotCount(); ++slot) {
    CCryptoKey key = group->GetSlotKey(slot);
    CCryptoSession* session = GetSlotCryptoSession(slot);
    // A slot without a key or without an open session is passed over, and its stored handle is
    // left as it is.
    if (!key || !session) continue;
    DestroyQuietly(*session, key);
    // The handle is cleared so that nothing later uses a destroyed key.
    group->SetSlotKey(slot, CCryptoKey());
  }
  // The journal parameters are collected while the group still exists; the entry at the end is
  // written from them alone and must not touch the group.
  CParamsList params;
  GetClientGroupDeletionJournalParams(group, &params);
  // The group may be freed with its last item.
  if (document) document->UpdateObjectItems(group, 4, nullptr);
  JournalDeleteClientGroupAndKey(&params);
}

namespace {
// A group can appear in several places in the tree, so each pointer is collected once. A duplicate
// would make RemoveAllClientGroups use a group that may already be freed.
int CollectClientGroupItem(CXelTreeItem*, CXelTreeItem* item, void* context) {
  auto* groups = static_cast<std::vector<CVpnClientGroup*>*>(context);
  if (auto* g = dynamic_cast<CVpnClientGroup*>(item->GetObject()))
    if (std::find(groups->begin(), groups->end(), g) == groups->end()) groups->push_back(g);
  return 1;
}
}  // namespace

void CQuendalTreeView::RemoveAllClientGroups() {
  // The groups are gathered before any is removed, because removal takes items out of the tree
  // being walked.
  std::vector<CVpnClientGroup*> groups;
  if (CXelTreeItem* root = GetRootTreeItem())
    root->WalkSubtree(CollectClientGroupItem, kCmWalkClientGroups | kCmWalkDescend, &groups);
  for (CVpnClientGroup* g : groups) RemoveClientGroupAndKeys(m_pDocument, g);
  if (m_pDocument) m_pDocument->SetModifiedFlag(1);
}

int RunDeleteClientGroupDialog() {
  // Gives the dialog two operations, removing one group and removing all of them. The document and
  // the main view are looked up when an operation runs, and without a main view removing all does
  // nothing.
  const CClientGroupRemovalView topology{
      [](CVpnClientGroup* group) { RemoveClientGroupAndKeys(GetAppDocument(), group); },
      [] {
        if (CQuendalTreeView* view = GetMainTopologyView()) view->RemoveAllClientGroups();
      }};
  return CDeleteClientGroupDialog(topology, ViewsHost().MainWindow()).DoModal();
}
