/*
 * Drives the SNMP layer from both ends and checks what comes out. Requests go over loopback UDP to
 * a small responder thread or an snmptrap process, the layer reports arrivals and time-outs
 * through a poster callback or a real message window, and the test then collects the message with
 * recvMsg. The fixture's poster appends to a list under a mutex, and the tests poll that list, so
 * the order is startup, open, send or register, wait, recvMsg, close, cleanup. The text and BER
 * tests need no session: they build messages in memory and compare the layer's bytes, sizes and
 * readings with those of net-snmp.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <cstdlib>
#include <cstring>

#include "platform/snmp/snmp.h"
#include "platform/testing/fixture.h"
#include "platform/win/win.h"

// After the project's headers: net-snmp's define TRUE and FALSE as macros.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

using namespace nbx;

// One call of the poster. For an arrived message lp is 0 and the content is fetched with recvMsg;
// for a time-out lp is kTlTimeout and wp holds the request id.
struct Note {
  std::uintptr_t window;
  unsigned msg;
  std::uintptr_t wp;
  std::intptr_t lp;
};

class SnmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback captures the fixture and runs while the test thread is waiting, so it takes the
    // mutex for each append.
    snmp::setPoster([this](std::uintptr_t w, unsigned m, std::uintptr_t wp, std::intptr_t lp) {
      std::lock_guard<std::mutex> g(mutex);
      notes.push_back({w, m, wp, lp});
      // True tells the layer that the notification was delivered; after false it posts the same
      // one again, which two of the tests below rely on.
      return true;
    });
    ASSERT_TRUE(snmp::startup(nullptr));
  }
  void TearDown() override {
    // The layer stops first, while the poster and the list it writes to still exist; only then is
    // the callback that points into this object dropped.
    snmp::cleanup();
    snmp::setPoster(nullptr);
  }
  // Takes the mutex itself, so it must not be called by a thread that already holds it: std::mutex
  // is not recursive.
  size_t count() {
    std::lock_guard<std::mutex> g(mutex);
    return notes.size();
  }
  test::TempHome home;
  std::mutex mutex;
  std::vector<Note> notes;
};

namespace {

// A one-shot responder on a loopback socket: answers every GET with the given value.
struct Responder {
  int fd = -1;
  std::uint16_t port = 0;
  std::thread thread;
  // In silent mode datagrams are counted and dropped, which leaves the sender to its retries and
  // time-out.
  bool silent = false;
  explicit Responder(bool silentMode) : silent(silentMode) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    port = static_cast<std::uint16_t>(test::freeUdpPort());
    sa.sin_port = htons(port);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // Receives give up after 200 ms, so the serving loop keeps turning even if nothing arrives and
    // its thread can be joined.
    timeval tv{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  std::atomic<int> received{0};  // counted once answered
  // Starts the thread that handles n datagrams. A datagram that cannot be decoded uses up a pass
  // of the loop but does not count towards n.
  void serve(int n) {
    thread = std::thread([this, n] {
      // The pass limit bounds the wait: 50 receives of 200 ms each end after about 10 seconds if
      // the expected datagrams never come.
      for (int i = 0; i < 50 && received < n; ++i) {
        char buf[2048];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t len = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (len <= 0) continue;
        if (silent) {
          ++received;
          continue;
        }
        snmp::Pdu pdu;
        std::string community;
        if (!snmp::decode(std::string(buf, len), &pdu, &community)) continue;
        // The decoded request is turned into its own answer, so the request id and the OIDs go
        // back unchanged and the layer can match them. Only the first binding's value is replaced,
        // so a request sent here must carry at least one binding.
        pdu.type = snmp::kPduResponse;
        pdu.vbl[0].value.syntax = snmp::kOctets;
        // Echoing the community lets a test see from the answer which one was sent: "public" comes
        // back as "answer:public".
        pdu.vbl[0].value.bytes = "answer:" + community;
        std::string out;
        snmp::encode(pdu, community, &out);
        ::sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
        // Counted after the sendto, so whoever sees the new count knows that the answer has
        // already left.
        ++received;
      }
    });
  }
  ~Responder() {
    // The thread must be finished before its socket is closed. A test may have joined it already,
    // hence the check.
    if (thread.joinable()) thread.join();
    ::close(fd);
  }
};

}  // namespace

TEST_F(SnmpTest, RequestIsAnsweredThroughAPostedNotification) {
  Responder r(false);
  r.serve(1);
  snmp::Session s = snmp::open(0x1234, 1224);
  ASSERT_NE(s, 0u);
  snmp::Entity dst;
  ASSERT_TRUE(snmp::strToEntity("127.0.0.1:" + std::to_string(r.port), &dst));
  snmp::Pdu pdu;
  pdu.type = snmp::kPduGet;
  snmp::VarBind vb;
  ASSERT_TRUE(snmp::strToOid("1.3.6.1.2.1.1.1.0", &vb.oid));
  pdu.vbl.push_back(vb);
  ASSERT_TRUE(snmp::sendMsg(s, dst, "public", &pdu));
  // The id was left unset, so sendMsg chose one and wrote it back into the caller's PDU; the
  // answer is matched against it below.
  EXPECT_NE(pdu.requestId, 0);
  ASSERT_TRUE(test::waitFor([&] { return count() >= 1; }));
  EXPECT_EQ(notes[0].window, 0x1234u);
  EXPECT_EQ(notes[0].msg, 1224u);
  EXPECT_EQ(notes[0].lp, 0);
  snmp::Entity src;
  std::string community;
  snmp::Pdu answer;
  ASSERT_TRUE(snmp::recvMsg(s, &src, &community, &answer));
  EXPECT_EQ(answer.type, snmp::kPduResponse);
  EXPECT_EQ(answer.requestId, pdu.requestId);
  // The text form carries the address only, although the answer came from a specific port.
  EXPECT_EQ(snmp::entityToStr(src), "127.0.0.1");
  ASSERT_EQ(answer.vbl.size(), 1u);
  EXPECT_EQ(answer.vbl[0].value.bytes, "answer:public");
  // One answer makes one queued message: the first recvMsg took it, and the second fails and
  // leaves kNoData as the last error.
  EXPECT_FALSE(snmp::recvMsg(s, &src, &community, &answer));
  EXPECT_EQ(snmp::lastError(), snmp::kNoData);
  snmp::close(s);
}

TEST_F(SnmpTest, UnansweredRequestIsRetransmittedThenTimesOut) {
  Responder r(true);
  r.serve(3);
  snmp::Session s = snmp::open(7, 1300);
  snmp::Entity dst;
  ASSERT_TRUE(snmp::strToEntity("127.0.0.1:" + std::to_string(r.port), &dst));
  dst.timeoutCs = 10;
  dst.retries = 2;
  snmp::Pdu pdu;
  pdu.type = snmp::kPduGet;
  // An id set by the caller is kept, and the time-out reports it in wp.
  pdu.requestId = 4242;
  pdu.vbl.push_back({{1, 3, 6, 1}, {}});
  ASSERT_TRUE(snmp::sendMsg(s, dst, "public", &pdu));
  ASSERT_TRUE(test::waitFor([&] { return count() >= 1; }));
  EXPECT_EQ(notes[0].wp, 4242u);
  EXPECT_EQ(notes[0].lp, snmp::kTlTimeout);
  // The notification can arrive before the responder has counted the last datagram. Joining waits
  // until all three are counted, or until its loop gives up, and makes the count final.
  r.thread.join();
  EXPECT_EQ(r.received.load(), 3);  // the first sending and two retries
  snmp::close(s);
}

// Unanswered requests time out by their own deadlines, whatever order they were sent in; those of
// a closed session never do.
TEST_F(SnmpTest, TimeOutsFollowTheDeadlinesAndAClosedSessionsRequestsGo) {
  // serve is not called, so no thread reads the socket; being bound, it merely keeps the port
  // occupied.
  Responder r(true);  // takes the datagrams and never answers
  snmp::Session kept = snmp::open(7, 1301), closed = snmp::open(8, 1302);
  snmp::Entity dst;
  ASSERT_TRUE(snmp::strToEntity("127.0.0.1:" + std::to_string(r.port), &dst));
  dst.retries = 0;
  // Deadlines run against the sending order. In the kept session request 3 (5) is due first, then
  // 4 (30), then 1 (60), though 1 was sent first; requests 2 and 5 belong to the session that is
  // closed and must not appear.
  const struct {
    snmp::Session session;
    int timeoutCs;
    std::int32_t id;
  } sent[] = {{kept, 60, 1}, {closed, 5, 2}, {kept, 5, 3}, {kept, 30, 4}, {closed, 30, 5}};
  for (const auto& c : sent) {
    snmp::Pdu pdu;
    pdu.requestId = c.id;
    pdu.vbl.push_back({{1, 3, 6, 1}, {}});
    dst.timeoutCs = c.timeoutCs;
    ASSERT_TRUE(snmp::sendMsg(c.session, dst, "public", &pdu));
  }
  // Has to come before the shortest time-out runs out, or request 2 could be reported
  // legitimately.
  ASSERT_TRUE(snmp::close(closed));
  ASSERT_TRUE(test::waitFor([&] { return count() >= 3; }));
  // Three notes are expected. The extra wait gives a stray fourth one, such as a time-out from the
  // closed session, the chance to show up before the exact count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Held to the end of the test, so count() must not be called from here on.
  std::lock_guard<std::mutex> g(mutex);
  ASSERT_EQ(notes.size(), 3u);
  const std::uintptr_t order[] = {3, 4, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(notes[i].window, 7u);
    EXPECT_EQ(notes[i].wp, order[i]);
    EXPECT_EQ(notes[i].lp, snmp::kTlTimeout);
  }
  snmp::close(kept);
}

// The snmptrap tool sends real v1 traps, and the layer must hand them over rewritten as v2
// notifications, where the trap's identity is an OID in the bindings instead of header fields.
TEST_F(SnmpTest, V1TrapFromNetSnmpArrivesInTheV2Form) {
  int port = test::freeUdpPort();
  // The address is given in host byte order, unlike the sockaddr fields in this file, which go
  // through htonl.
  snmp::setTrapEndpoint(INADDR_LOOPBACK, static_cast<std::uint16_t>(port));
  snmp::Session s = snmp::open(9, 1144);
  ASSERT_TRUE(snmp::registerTraps(s, true));
  struct Case {
    std::string generic, specific;
    std::string trapOid;
  };
  // Generic type 6 is enterprise-specific: the trap OID is the enterprise, a 0 and the specific
  // number, so 99999 with 80 ends in 99999.0.80. The other generic types map to the standard traps
  // under 1.3.6.1.6.3.1.1.5 with one added, so 2 becomes 5.3.
  std::vector<Case> cases = {{"6", "80", "1.3.6.1.4.1.99999.0.80"},
                             {"6", "79", "1.3.6.1.4.1.99999.0.79"},
                             {"2", "0", "1.3.6.1.6.3.1.1.5.3"}};
  size_t seen = 0;
  for (const auto& c : cases) {
    auto res = test::run({"snmptrap", "-v", "1", "-c", "public", "-M", "", "-m", "",
                          "127.0.0.1:" + std::to_string(port), "1.3.6.1.4.1.99999", "127.0.0.1", c.generic,
                          c.specific, "1234", "1.3.6.1.4.1.99999.1.1", "s", "123456"});
    ASSERT_EQ(res.exitCode, 0) << res.out;
    // Traps are sent and read one at a time, so a count above the previous one means that this
    // case's trap has arrived.
    ASSERT_TRUE(test::waitFor([&] { return count() > seen; }));
    seen = count();
    snmp::Entity src;
    std::string community;
    snmp::Pdu pdu;
    ASSERT_TRUE(snmp::recvMsg(s, &src, &community, &pdu));
    EXPECT_EQ(pdu.type, snmp::kPduTrap);
    EXPECT_EQ(snmp::entityToStr(src), "127.0.0.1");
    // The order is fixed: the uptime (the 1234 from the command line), the trap OID, the trap's
    // own bindings, and last the enterprise. One binding of its own therefore gives four.
    ASSERT_EQ(pdu.vbl.size(), 4u);
    EXPECT_EQ(snmp::oidToStr(pdu.vbl[0].oid), "1.3.6.1.2.1.1.3.0");
    EXPECT_EQ(pdu.vbl[0].value.number, 1234);
    EXPECT_EQ(snmp::oidToStr(pdu.vbl[1].oid), "1.3.6.1.6.3.1.1.4.1.0");
    EXPECT_EQ(snmp::oidToStr(pdu.vbl[1].value.oid), c.trapOid);
    EXPECT_EQ(pdu.vbl[2].value.bytes, "123456");
    EXPECT_EQ(snmp::oidToStr(pdu.vbl[3].oid), "1.3.6.1.6.3.1.1.4.3.0");
    EXPECT_EQ(snmp::oidToStr(pdu.vbl[3].value.oid), "1.3.6.1.4.1.99999");
  }
  snmp::close(s);
}

TEST(SnmpText, EntitiesAndOids) {
  snmp::Entity e;
  // The third argument is the port to use when the text names none.
  EXPECT_TRUE(snmp::strToEntity("127.0.0.5", &e, 1161));
  EXPECT_EQ(e.port, 1161);
  EXPECT_EQ(snmp::entityToStr(e), "127.0.0.5");
  // In turn: too few parts, an empty port, a port above 65535, a name instead of an address, and a
  // port that is not a number.
  for (const char* bad : {"127.0.0", "127.0.0.1:", "127.0.0.1:70000", "host", "1.2.3.4:x"})
    EXPECT_FALSE(snmp::strToEntity(bad, &e)) << bad;
  snmp::Oid o;
  // A leading dot is accepted on reading but not written back.
  EXPECT_TRUE(snmp::strToOid(".1.3.6.1", &o));
  EXPECT_EQ(snmp::oidToStr(o), "1.3.6.1");
  // Empty arcs, signs, blanks and letters are refused, and so is anything above 32 bits:
  // 4294967296 is one more than the greatest arc. Length counts as well as value: the last entry
  // has an eleven-digit arc worth just 1 and is refused, while the ten-digit 0000000007 below
  // reads as 7.
  for (const char* bad : {"", ".", "..1", "1..3", "1.3.", "1.a", "1.3a", "1 .3", "1.-3", "1.+3", "1.99999999999",
                          "1.4294967296", "1.00000000001"})
    EXPECT_FALSE(snmp::strToOid(bad, &o)) << bad;
  EXPECT_TRUE(snmp::strToOid("0.4294967295.0000000007", &o));
  EXPECT_EQ(o, (snmp::Oid{0, 4294967295u, 7}));
  EXPECT_EQ(snmp::oidToStr(o), "0.4294967295.7");
  EXPECT_EQ(snmp::oidToStr({}), "");
  // An OID has at most 128 arcs; the 129th makes the text unreadable.
  snmp::Oid longest(128, 1), tooLong(129, 1);
  EXPECT_TRUE(snmp::strToOid(snmp::oidToStr(longest), &o));
  EXPECT_EQ(o, longest);
  EXPECT_FALSE(snmp::strToOid(snmp::oidToStr(tooLong), &o));
}

// BER stores the first two arcs as one number, 40 * first + second. An OID therefore needs two
// arcs, a first arc of at most 2, and a second below 40 under 0 or 1: {1, 40} would give 80, the
// same as {2, 0}. Under 2 the second is free, so {2, 999} is 1079. The table tries the rule on
// binding names and on OID values.
TEST(SnmpText, OidsThatBerCannotHoldAreRefusedByTheEncoder) {
  struct Case {
    snmp::Oid name, value;
    bool ok;
  } cases[] = {{{1, 3, 6, 1}, {1, 3}, true},    {{2, 999, 1}, {0, 39}, true}, {{1}, {1, 3}, false},
               {{}, {1, 3}, false},            {{1, 40, 1}, {1, 3}, false}, {{3, 1}, {1, 3}, false},
               {{1, 3, 6, 1}, {1}, false},     {{1, 3, 6, 1}, {0, 40}, false}};
  for (const Case& c : cases) {
    snmp::Pdu pdu;
    pdu.type = snmp::kPduGet;
    snmp::VarBind vb;
    vb.oid = c.name;
    vb.value.syntax = snmp::kOid;
    vb.value.oid = c.value;
    pdu.vbl.push_back(vb);
    std::string out;
    EXPECT_EQ(c.ok, snmp::encode(pdu, "public", &out)) << snmp::oidToStr(c.name) << " = " << snmp::oidToStr(c.value);
  }
}

// net-snmp's own encoding of a v1 message whose values are NULL or octet strings.
std::string netsnmpBytes(const snmp::Pdu& pdu, const std::string& community) {
  // Any syntax other than kNull is passed on as an octet string, so callers must keep to those
  // two. The result is empty if net-snmp fails to build the message.
  netsnmp_pdu* p = snmp_pdu_create(pdu.type);
  p->reqid = p->msgid = pdu.requestId;
  p->errstat = pdu.errorStatus;
  p->errindex = pdu.errorIndex;
  for (const auto& vb : pdu.vbl) {
    // net-snmp's oid type may be wider than the layer's arcs, so the name is converted element by
    // element and not passed by pointer.
    std::vector<oid> name(vb.oid.begin(), vb.oid.end());
    if (vb.value.syntax == snmp::kNull)
      snmp_pdu_add_variable(p, name.data(), name.size(), ASN_NULL, nullptr, 0);
    else
      snmp_pdu_add_variable(p, name.data(), name.size(), ASN_OCTET_STR, vb.value.bytes.data(), vb.value.bytes.size());
  }
  p->version = SNMP_VERSION_1;
  // Allocated with malloc because snmp_free_pdu releases the community along with the PDU. The
  // extra byte keeps the request above zero for an empty community.
  p->community = static_cast<u_char*>(std::malloc(community.size() + 1));
  std::memcpy(p->community, community.data(), community.size());
  p->community_len = community.size();
  netsnmp_session s;
  snmp_sess_init(&s);
  s.version = SNMP_VERSION_1;
  // Only a starting size: snmp_build may reallocate the buffer and update pkt and len, so both are
  // passed by address and read again afterwards.
  size_t len = 4096, off = 0;
  u_char* pkt = static_cast<u_char*>(std::malloc(len));
  std::string out;
  if (snmp_build(&pkt, &len, &off, &s, p) == 0) {
#ifdef NETSNMP_USE_REVERSE_ASNENCODING
    // With reverse encoding the message is built from the end of the buffer backwards. Its off
    // bytes are the last ones: with len 4096 and off 40 it starts at 4056.
    out.assign(reinterpret_cast<const char*>(pkt + len - off), off);
#else
    out.assign(reinterpret_cast<const char*>(pkt), off);
#endif
  }
  std::free(pkt);
  snmp_free_pdu(p);
  return out;
}

// The encoder's bytes and counted sizes are net-snmp's across the BER length boundaries, the PDU
// types and the defaulted error fields.
TEST(SnmpText, EncodedBytesAndCountedSizesAreNetsnmps) {
  // The arcs straddle the points where a base-128 number gains an octet: 127 and 128, 16383 and
  // 16384. In the last name the joined first number is 80 + 4294967295 = 4294967375, which no
  // longer fits in 32 bits.
  const snmp::Oid names[] = {{1, 3, 6, 1, 2, 1, 1, 1, 0}, {0, 0}, {1, 39, 127, 128, 16383, 16384, 4294967295u},
                             {2, 999, 1}, {2, 4294967295u}};
  // Lengths up to 127 take one octet, 128 to 255 take two, and 256 and 65536 each add another; the
  // sizes sit on both sides of those steps.
  const std::size_t sizes[] = {0, 1, 100, 127, 128, 200, 255, 256, 1000, 65535, 65536};
  // Integers are two's complement in as few octets as possible: 127 and -128 fit in one, 128 and
  // -129 need two. The smallest value is written as a subtraction because 2147483648 does not fit
  // an int.
  const std::int32_t ids[] = {0, 1, 127, 128, 255, 32768, 0x7fffffff, -1, -128, -129, -2147483647 - 1};
  const std::string communities[] = {"", "public", std::string(300, 'c')};
  const int types[] = {snmp::kPduGet, snmp::kPduGetNext, snmp::kPduSet, snmp::kPduResponse};
  int t = 0;
  for (const std::string& community : communities)
    for (std::int32_t id : ids)
      for (std::size_t count : {1u, 2u, 9u})
        for (std::size_t size : sizes) {
          if (count > 2 && size > 1000) continue;  // long lengths are met with fewer bindings
          snmp::Pdu pdu;
          pdu.type = types[t++ % 4];
          pdu.requestId = id;
          // t has already been advanced here, so every third message carries -1, net-snmp's mark
          // for an error field left at its default. The index takes the id and so meets -1 too.
          pdu.errorStatus = t % 3 == 0 ? -1 : static_cast<int>(count);
          pdu.errorIndex = id;
          std::size_t bindings = 0;
          for (std::size_t k = 0; k < count; ++k) {
            snmp::VarBind vb;
            vb.oid = names[k % std::size(names)];
            // Odd positions hold octet strings of the chosen size and even ones stay NULL, so a
            // message with a single binding has no string in it.
            if (k % 2) {
              vb.value.syntax = snmp::kOctets;
              vb.value.bytes.assign(size, static_cast<char>(k));
            }
            // Sizes are added up binding by binding, as a caller filling a message would do;
            // encodedMessageSize must then reach the exact length of the encoded bytes from this
            // sum.
            bindings += snmp::encodedBindingSize(vb);
            pdu.vbl.push_back(vb);
          }
          std::string out;
          ASSERT_TRUE(snmp::encode(pdu, community, &out));
          const std::string expected = netsnmpBytes(pdu, community);
          ASSERT_EQ(out, expected) << "type " << pdu.type << ", id " << id << ", " << count << " bindings of " << size
                                   << " bytes, community of " << community.size();
          ASSERT_EQ(snmp::encodedMessageSize(pdu, bindings, community), out.size());
        }
  // A size of 0 means that the binding cannot be counted, either because of its value type (an
  // integer) or because its name cannot be encoded (1.40).
  snmp::VarBind other;
  other.oid = {1, 3};
  other.value.syntax = snmp::kInt32;
  EXPECT_EQ(snmp::encodedBindingSize(other), 0u);
  other.value.syntax = snmp::kNull;
  other.oid = {1, 40};
  EXPECT_EQ(snmp::encodedBindingSize(other), 0u);
}

namespace {

// net-snmp's own reading of a message, in the layer's form (SNMPv1 only, as the layer reads).
bool netsnmpDecode(const std::string& bytes, snmp::Pdu* out, std::string* community) {
  // Zeroed and allocated on the heap because snmp_parse fills it in and snmp_free_pdu releases it,
  // whether or not parsing succeeded.
  netsnmp_pdu* p = static_cast<netsnmp_pdu*>(std::calloc(1, sizeof(netsnmp_pdu)));
  netsnmp_session s;
  snmp_sess_init(&s);
  // With the default version the parser takes the version from the message itself; the condition
  // below then lets only v1 through, and no v1 traps.
  s.version = SNMP_DEFAULT_VERSION;
  std::string copy = bytes;
  bool ok = snmp_parse(nullptr, &s, p, reinterpret_cast<u_char*>(copy.data()), copy.size()) == 0 &&
            p->version == SNMP_VERSION_1 && p->command != SNMP_MSG_TRAP;
  // The outputs are written only on success, so a refused message leaves them as they were.
  if (ok) {
    community->assign(reinterpret_cast<const char*>(p->community), p->community_len);
    out->type = p->command;
    out->requestId = static_cast<std::int32_t>(p->reqid);
    out->errorStatus = static_cast<int>(p->errstat);
    out->errorIndex = static_cast<int>(p->errindex);
    out->vbl.clear();
    for (netsnmp_variable_list* v = p->variables; v; v = v->next_variable) {
      snmp::VarBind vb;
      vb.oid.assign(v->name, v->name + v->name_length);
      // net-snmp's type byte is stored as it is, and the later comparison relies on the layer
      // using the same numbers. For types not handled below only this byte and the name are
      // compared.
      vb.value.syntax = v->type;
      if (v->type == ASN_OCTET_STR || v->type == ASN_OPAQUE || v->type == ASN_IPADDRESS)
        vb.value.bytes.assign(reinterpret_cast<const char*>(v->val.string), v->val_len);
      else if (v->type == ASN_INTEGER || v->type == ASN_COUNTER || v->type == ASN_GAUGE || v->type == ASN_TIMETICKS)
        vb.value.number = *v->val.integer;
      else if (v->type == ASN_OBJECT_ID)
        vb.value.oid.assign(v->val.objid, v->val.objid + v->val_len / sizeof(oid));
      out->vbl.push_back(vb);
    }
  }
  snmp_free_pdu(p);
  return ok;
}

// Flattens a message into one line, so a single assertion compares all the fields and a failure
// prints both readings in full.
std::string describe(const snmp::Pdu& p, const std::string& community) {
  std::string d = "type " + std::to_string(p.type) + " id " + std::to_string(p.requestId) + " status " +
                  std::to_string(p.errorStatus) + " index " + std::to_string(p.errorIndex) + " community " + community;
  for (const auto& vb : p.vbl)
    d += " [" + snmp::oidToStr(vb.oid) + " " + std::to_string(vb.value.syntax) + " " + vb.value.bytes + " " +
         std::to_string(vb.value.number) + " " + snmp::oidToStr(vb.value.oid) + "]";
  return d;
}

}  // namespace

// The decoder reads what net-snmp reads, the same way: well-formed messages of every kind the
// encoder writes, then the same messages cut, lengthened and with bytes changed at random.
TEST(SnmpText, DecodedMessagesAreNetsnmpsEvenWhenDamaged) {
  std::vector<std::string> messages;
  snmp::Oid longest(128, 7), tooLong(129, 7);  // the most arcs net-snmp reads, and one more
  // A first arc of 7 could not be encoded; 1 followed by 7 can.
  longest[0] = tooLong[0] = 1;
  // 2.47 is the last name whose first number still fits one octet: 80 + 47 = 127. tooLong is
  // written by the encoder but lies beyond what net-snmp reads, so some undamaged messages must be
  // refused by both sides.
  const snmp::Oid names[] = {{1, 3, 6, 1, 2, 1, 1, 1, 0}, {0, 0}, {1, 39, 127, 128, 16383, 16384, 4294967295u},
                             {2, 999, 1}, {2, 47}, {1, 3, 6, 1, 4, 1, 61234, 128, 1, 0}, longest, tooLong};
  const int types[] = {snmp::kPduGet, snmp::kPduGetNext, snmp::kPduSet, snmp::kPduResponse};
  int t = 0;
  for (const std::string& community : {std::string(), std::string("public"), std::string(255, 'c'), std::string(256, 'c')})
    for (std::int32_t id : {0, 1, 128, -1, -129, 0x7fffffff, -2147483647 - 1})
      for (std::size_t size : {0u, 1u, 127u, 128u, 300u, 70000u}) {
        snmp::Pdu pdu;
        pdu.type = types[t % 4];
        pdu.requestId = id;
        pdu.errorStatus = t % 3;
        pdu.errorIndex = t++ % 5;
        for (std::size_t k = 0; k < 3; ++k) {
          snmp::VarBind vb;
          vb.oid = names[(t + k) % std::size(names)];
          // The first value is always 16 octets, the second NULL and the third has the size under
          // test.
          if (k != 1) {
            vb.value.syntax = snmp::kOctets;
            vb.value.bytes.assign(k ? size : 16, static_cast<char>('a' + k));
          }
          pdu.vbl.push_back(vb);
        }
        std::string out;
        ASSERT_TRUE(snmp::encode(pdu, community, &out));
        messages.push_back(out);
      }
  {  // values the direct reader leaves to net-snmp, and an empty list
    snmp::Pdu pdu;
    pdu.type = snmp::kPduResponse;
    snmp::VarBind vb;
    vb.oid = names[0];
    vb.value.syntax = snmp::kInt32;
    vb.value.number = -5;
    pdu.vbl.push_back(vb);
    vb.value.syntax = snmp::kOid;
    vb.value.oid = names[2];
    pdu.vbl.push_back(vb);
    std::string out;
    ASSERT_TRUE(snmp::encode(pdu, "public", &out));
    messages.push_back(out);
    pdu.vbl.clear();
    ASSERT_TRUE(snmp::encode(pdu, "public", &out));
    messages.push_back(out);
  }
  // The fixed seed repeats the same damage on each run, so a failure can be reproduced. The low
  // eight bits are dropped because in a generator of this kind they repeat after very few steps.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // Taken before damaged copies are appended, so that those are not damaged again: 4 * 7 * 6
  // messages from the loops and 2 from the block make 170.
  const std::size_t whole = messages.size();
  for (std::size_t m = 0; m < whole; ++m) {
    const std::string base = messages[m];  // the list grows below
    // Damage is spread over the whole message; in a long one it would nearly always land inside a
    // string value and test little.
    if (base.size() > 2000) continue;
    for (int k = 0; k < 60; ++k) {
      std::string d = base;
      switch (k % 4) {
        case 0:  // one byte changed
          d[next() % d.size()] = static_cast<char>(next());
          break;
        case 1:  // a length or tag byte moved by one
          // Limited to the first 40 bytes, where the outer tags and lengths are.
          d[next() % std::min<std::size_t>(d.size(), 40)] += static_cast<char>(next() % 2 ? 1 : -1);
          break;
        case 2:  // cut, or lengthened
          if (next() % 2)
            d.resize(next() % d.size());
          else
            d += std::string(1 + next() % 3, static_cast<char>(next()));
          break;
        default:  // a few bytes changed
          for (int i = 0; i < 3; ++i) d[next() % d.size()] = static_cast<char>(next() % 2 ? 0x80 : next());
      }
      messages.push_back(d);
    }
  }
  int read = 0;
  for (const std::string& bytes : messages) {
    snmp::Pdu ours, theirs;
    std::string ourCommunity, theirCommunity;
    const bool a = snmp::decode(bytes, &ours, &ourCommunity);
    const bool b = netsnmpDecode(bytes, &theirs, &theirCommunity);
    // Both must first agree on whether the message reads at all; the content is compared only if
    // it does.
    ASSERT_EQ(a, b) << "message of " << bytes.size() << " bytes";
    if (!a) continue;
    ++read;
    ASSERT_EQ(describe(ours, ourCommunity), describe(theirs, theirCommunity));
  }
  EXPECT_GT(read, static_cast<int>(whole));  // damaged messages that still read were compared too
}

TEST_F(SnmpTest, AMessageWhoseNotificationFailedIsNotifiedAgain) {
  std::atomic<int> refusals{2};
  // Replaces the fixture's poster. The first two calls are refused and the third is recorded, so a
  // note appears only if the layer keeps trying on its own.
  snmp::setPoster([&](std::uintptr_t, unsigned, std::uintptr_t, std::intptr_t) {
    if (refusals > 0) {
      --refusals;
      return false;  // the window's queue is full
    }
    std::lock_guard<std::mutex> g(mutex);
    notes.push_back({0, 0, 0, 0});
    return true;
  });
  Responder r(false);
  r.serve(1);
  snmp::Session s = snmp::open(1, 1224);
  snmp::Entity dst;
  ASSERT_TRUE(snmp::strToEntity("127.0.0.1:" + std::to_string(r.port), &dst));
  snmp::Pdu pdu;
  pdu.vbl.push_back({{1, 3, 6, 1, 2, 1, 1, 1, 0}, {}});
  ASSERT_TRUE(snmp::sendMsg(s, dst, "public", &pdu));
  ASSERT_TRUE(test::waitFor([&] { return count() >= 1; }));
  EXPECT_EQ(refusals, 0);
  snmp::Pdu answer;
  // Source and community may be null if the caller does not want them.
  EXPECT_TRUE(snmp::recvMsg(s, nullptr, nullptr, &answer));
  snmp::close(s);
}

// Traps that came while the window's queue was full are each notified once it takes messages
// again; past the session's limit they are refused and counted.
TEST_F(SnmpTest, TrapsWaitingOnAFullWindowAreEachNotifiedAndTheQueueIsBounded) {
  std::atomic<bool> full{true};
  snmp::setPoster([&](std::uintptr_t, unsigned, std::uintptr_t, std::intptr_t) {
    if (full) return false;
    std::lock_guard<std::mutex> g(mutex);
    notes.push_back({0, 0, 0, 0});
    return true;
  });
  // With the window refusing everything, 200 traps wait and the remaining 100 must be refused.
  constexpr int kLimit = 200, kSent = 300;
  snmp::setTrapQueueLimit(kLimit);
  const int port = test::freeUdpPort();
  snmp::setTrapEndpoint(INADDR_LOOPBACK, static_cast<std::uint16_t>(port));
  snmp::Session s = snmp::open(9, 1144);
  ASSERT_TRUE(snmp::registerTraps(s, true));
  // The counter runs on across tests, so only the difference from this value is meaningful.
  const std::uint64_t refusedBefore = snmp::refusedTraps();
  snmp::TrapV1 t;
  snmp::strToOid("1.3.6.1.4.1.99999", &t.enterprise);
  t.agentAddress = INADDR_LOOPBACK;
  t.genericTrap = 6;
  t.specificTrap = 80;
  std::string datagram;
  ASSERT_TRUE(snmp::encodeTrapV1(t, "public", &datagram));
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  for (int i = 0; i < kSent; ++i)
    ASSERT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
  ::close(fd);
  // A trap is refused only once the queue is full, so 100 refusals mean that the other 200 are
  // waiting and the burst has been dealt with.
  ASSERT_TRUE(test::waitFor([&] { return snmp::refusedTraps() - refusedBefore >= kSent - kLimit; }))
      << snmp::refusedTraps() - refusedBefore;
  // The poster has been called but has returned false each time, so nothing may be recorded yet.
  EXPECT_EQ(count(), 0u);
  full = false;
  ASSERT_TRUE(test::waitFor([&] { return count() >= static_cast<std::size_t>(kLimit); })) << count();
  // With all outputs null, recvMsg still takes one message off the queue; after exactly 200 it
  // must be empty.
  for (int i = 0; i < kLimit; ++i) ASSERT_TRUE(snmp::recvMsg(s, nullptr, nullptr, nullptr)) << i;
  EXPECT_FALSE(snmp::recvMsg(s, nullptr, nullptr, nullptr));
  EXPECT_EQ(snmp::refusedTraps() - refusedBefore, static_cast<std::uint64_t>(kSent - kLimit));
  EXPECT_EQ(count(), static_cast<std::size_t>(kLimit));  // one notification per trap, no more
  snmp::setTrapQueueLimit(0);
  snmp::close(s);
}

namespace {

// Runs the calling thread's message waits until `done`, for about ten seconds at most.
bool pumpUntil(const std::function<bool()>& done, int rounds = 1000) {
  // Each round waits at most 10 ms and then empties the message queue. The condition is tested
  // before each wait and once more at the end, so a result from the last round still counts.
  for (int i = 0; i < rounds && !done(); ++i) {
    win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, win::QS_ALLINPUT);
    win::MSG m;
    while (win::PeekMessage(&m, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&m);
  }
  return done();
}

}  // namespace

// A thread that reads the answers in its own waits: an answer reaches its window, a silent agent
// still times out through the dispatcher, and an answer that came while the thread did not wait
// is taken when its request falls due, before any time-out.
TEST(SnmpServedAnswers, AnswersReachTheServingThreadAndTimeOutsStillCome) {
  test::TempHome home;
  ASSERT_TRUE(snmp::startup(nullptr));
  ASSERT_TRUE(snmp::serveAnswers(true));
  // No mutex is needed: the window procedure runs inside DispatchMessage, on the thread that reads
  // the list.
  std::vector<std::pair<win::WPARAM, win::LPARAM>> notes;
  win::HWND window = win::CreateMessageWindow([&](win::HWND h, unsigned m, win::WPARAM wp, win::LPARAM lp) {
    if (m == 1300) notes.emplace_back(wp, lp);
    return m == 1300 ? win::LRESULT{0} : win::DefWindowProc(h, m, wp, lp);
  });
  snmp::Session s = snmp::open(win::hwndValue(window), 1300);
  ASSERT_NE(s, 0u);
  Responder answering(false), silent(true);
  answering.serve(2);
  silent.serve(1);
  // Sends one request without retries and returns the id that sendMsg assigned. EXPECT is used
  // because ASSERT cannot stand in a lambda that returns a value.
  auto get = [&](std::uint16_t port, int timeoutCs) {
    snmp::Entity dst;
    EXPECT_TRUE(snmp::strToEntity("127.0.0.1:" + std::to_string(port), &dst));
    dst.timeoutCs = timeoutCs;
    dst.retries = 0;
    snmp::Pdu pdu;
    pdu.type = snmp::kPduGet;
    snmp::VarBind vb;
    EXPECT_TRUE(snmp::strToOid("1.3.6.1.2.1.1.1.0", &vb.oid));
    pdu.vbl.push_back(vb);
    EXPECT_TRUE(snmp::sendMsg(s, dst, "public", &pdu));
    return pdu.requestId;
  };
  auto answer = [&] {
    snmp::Pdu r;
    std::string community;
    snmp::Entity src;
    EXPECT_TRUE(snmp::recvMsg(s, &src, &community, &r));
    return r.vbl.empty() ? std::string() : r.vbl[0].value.bytes;
  };

  get(answering.port, 500);
  ASSERT_TRUE(pumpUntil([&] { return notes.size() == 1; }));
  EXPECT_EQ(notes[0], std::make_pair(win::WPARAM{0}, win::LPARAM{0}));
  EXPECT_EQ(answer(), "answer:public");

  const std::int32_t unanswered = get(silent.port, 5);
  ASSERT_TRUE(pumpUntil([&] { return notes.size() == 2; }));
  // The id goes through uint32 first, so that a negative one is not sign-extended when widened to
  // WPARAM.
  EXPECT_EQ(notes[1], std::make_pair(static_cast<win::WPARAM>(static_cast<std::uint32_t>(unanswered)),
                                     static_cast<win::LPARAM>(snmp::kTlTimeout)));

  // Busy, not waiting for messages: the answer comes and the deadline passes.
  const auto sent = std::chrono::steady_clock::now();
  get(answering.port, 30);
  // The responder counts after sending, so the answer is already on its way before the wait past
  // the deadline begins. Until pumpUntil runs again, this thread takes no messages.
  ASSERT_TRUE(test::waitFor([&] { return answering.received == 2; }));
  ASSERT_TRUE(test::waitFor([&] { return std::chrono::steady_clock::now() > sent + std::chrono::milliseconds(500); }));
  ASSERT_TRUE(pumpUntil([&] { return notes.size() == 3; }));
  // The condition is never true, so this just pumps for 20 rounds, about 200 ms, to catch a late
  // time-out for the request already answered.
  pumpUntil([] { return false; }, 20);  // nothing else comes, a time-out least of all
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[2], std::make_pair(win::WPARAM{0}, win::LPARAM{0}));
  EXPECT_EQ(answer(), "answer:public");

  snmp::close(s);
  // Serving ends on the thread that began it, after the session is closed and while the window
  // still exists; the layer is shut down last.
  EXPECT_TRUE(snmp::serveAnswers(false));
  win::DestroyWindow(window);
  snmp::cleanup();
}
