#pragma once
// Stands in for WinSNMP: SNMPv1 sessions bound to a window and a notification message, entities
// (IPv4 address, port, time-out, retries), contexts (community strings), PDUs with variable-binding
// lists, retransmission and trap registration. The messages are encoded and decoded by net-snmp's
// library, or directly (with the same bytes and the same result) when they are SNMPv1 requests or
// responses whose values are all NULL or octet strings; one dispatcher thread owns the UDP sockets (one for all sessions' requests, one for traps;
// a thread may read the answers itself, serveAnswers), retransmits unanswered requests and delivers
// every notification as a posted message (window, message, wParam, lParam) through the poster.
// A received SNMPv1 trap is handed to the sessions in the SNMPv2 trap form (PDU type 167, bindings
// sysUpTime.0, snmpTrapOID.0, the trap's bindings, snmpTrapEnterprise.0), as an untranslated
// session sees it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nbx::snmp {

// PDU types.
constexpr int kPduGet = 0xA0;
constexpr int kPduGetNext = 0xA1;
constexpr int kPduResponse = 0xA2;
constexpr int kPduSet = 0xA3;
constexpr int kPduTrapV1 = 0xA4;
constexpr int kPduGetBulk = 0xA5;
constexpr int kPduInform = 0xA6;
constexpr int kPduTrap = 0xA7;

// Value syntaxes.
enum Syntax : int {
  kInt32 = 0x02,
  kOctets = 0x04,
  kNull = 0x05,
  kOid = 0x06,
  kIpAddress = 0x40,
  kCounter32 = 0x41,
  kGauge32 = 0x42,
  kTimeTicks = 0x43,
  kOpaque = 0x44,
  kCounter64 = 0x46,
  kNoSuchObject = 0x80,
  kNoSuchInstance = 0x81,
  kEndOfMibView = 0x82,
};

// Errors of the last call on this thread.
enum Error : int {
  kNoError = 0,
  kAllocError = 2,
  kSessionInvalid = 4,
  kEntityInvalid = 6,
  kPduInvalid = 10,
  kModeInvalid = 12,
  kNotInitialized = 17,
  kNoData = 100,       // nothing waits on the session
  kTlTimeout = 108,    // a request went unanswered after its retries
  kTlSendFailed = 103,
  kTlBindFailed = 104,
  kOtherError = 99,
};

enum TranslateMode : int { kTranslated = 0, kUntranslatedV1 = 1, kUntranslatedV2 = 2 };
enum RetransmitMode : int { kRetransmitOff = 0, kRetransmitOn = 1 };

using Oid = std::vector<std::uint32_t>;

struct Value {
  int syntax = kNull;
  std::int64_t number = 0;  // integers, counters, gauges, time ticks
  std::string bytes;        // octet strings, opaque, IpAddress (4 bytes, network order)
  Oid oid;                  // object identifiers
};

struct VarBind {
  Oid oid;
  Value value;
};

struct Pdu {
  int type = kPduGet;
  std::int32_t requestId = 0;  // 0: the library assigns one on sending
  int errorStatus = 0;
  int errorIndex = 0;
  std::vector<VarBind> vbl;
};

// An agent or manager: IPv4 address (host order), UDP port, time-out and retries for requests to it.
struct Entity {
  std::uint32_t address = 0;
  std::uint16_t port = 161;
  int timeoutCs = 500;  // centiseconds
  int retries = 1;
};

using Session = std::uint32_t;  // 0: no session

// How notifications reach windows: posts (window, message, wParam, lParam); false when posting failed.
// The default (also after setPoster(nullptr)) is platform/win's PostMessage.
using Poster = std::function<bool(std::uintptr_t, unsigned, std::uintptr_t, std::intptr_t)>;
void setPoster(Poster poster);

// Start-up and clean-up are counted; the first start-up starts the library and the dispatcher.
struct StartupInfo {
  int majorVersion = 2, minorVersion = 0, level = 3, translateMode = kTranslated,
      retransmitMode = kRetransmitOn;
};
bool startup(StartupInfo* info);
bool cleanup();
// The calling thread reads the answers to requests itself while it waits for messages (GetMessage
// and the message waits of platform/win), so that an answer reaches a window of that thread without
// passing through the dispatcher; the dispatcher keeps the retransmission timer and the traps, and
// takes the answers waiting when a request falls due. The thread must have no loop hook of its own
// (serving installs one); false when the library is not started. Serving ends with
// serveAnswers(false) on the same thread, before the thread's clean-up and its end.
bool serveAnswers(bool on);
int getTranslateMode();
bool setTranslateMode(int mode);
int getRetransmitMode();
bool setRetransmitMode(int mode);

// Sessions notify `window` with `message`: wParam 0 and lParam 0 for each message that waits (a
// notification the window's queue could not take is posted again once it takes messages, so that
// every waiting message is notified once); wParam the request id and lParam kTlTimeout when a
// request went unanswered.
Session open(std::uintptr_t window, unsigned message);
bool close(Session session);

// "a.b.c.d" or "a.b.c.d:port"; the port defaults to `defaultPort`.
bool strToEntity(const std::string& text, Entity* entity, std::uint16_t defaultPort = 161);
std::string entityToStr(const Entity& entity);  // dotted address alone

// Sends a PDU (a request is retransmitted per the entity's time-out and retries); the request id
// used is written back into pdu->requestId.
bool sendMsg(Session session, const Entity& dst, const std::string& community, Pdu* pdu);
// Takes the oldest message that waits on the session.
bool recvMsg(Session session, Entity* src, std::string* community, Pdu* pdu);

// Trap reception: the endpoint the traps are received on (default 0.0.0.0:162) and the
// registration of a session for every trap.
void setTrapEndpoint(std::uint32_t address, std::uint16_t port);
bool registerTraps(Session session, bool on);
// Traps waiting on a session at most (default kTrapQueueLimit, 0 restores it); one more is refused.
inline constexpr std::size_t kTrapQueueLimit = 65536;
void setTrapQueueLimit(std::size_t limit);
// Traps refused since the process started: datagrams the trap socket dropped or could not hold,
// and traps refused by a session whose queue was full (once per session).
std::uint64_t refusedTraps();

Error lastError();
const char* errorText(int error);

// Codec: SNMPv1 messages to and from bytes (also used by agents that own their socket).
bool encode(const Pdu& pdu, const std::string& community, std::string* out);
bool decode(const std::string& bytes, Pdu* pdu, std::string* community);
// The exact sizes of encode()'s output, counted without encoding: a binding's encoded bytes (0
// when its value is neither NULL nor an octet string, or its OID cannot be encoded), and a
// message's bytes given its PDU's type and ids and its bindings' encoded bytes.
std::size_t encodedBindingSize(const VarBind& vb);
std::size_t encodedMessageSize(const Pdu& header, std::size_t bindingBytes, const std::string& community);
// A v1 trap turned into the SNMPv2 trap form.
struct TrapV1 {
  Oid enterprise;
  std::uint32_t agentAddress = 0;
  int genericTrap = 0, specificTrap = 0;
  std::uint32_t timeStamp = 0;
  std::vector<VarBind> vbl;
};
bool encodeTrapV1(const TrapV1& trap, const std::string& community, std::string* out);

// Object identifier helpers.
std::string oidToStr(const Oid& oid);
void appendOidText(std::string& out, const Oid& oid);  // oidToStr's text, appended
bool strToOid(const std::string& text, Oid* oid);

}  // namespace nbx::snmp
