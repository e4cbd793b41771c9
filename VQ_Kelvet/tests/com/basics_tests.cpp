/*
 * Pins down how the secured layer's building blocks behave: buffers, plain SNMP values, MIB
 * objects, printers, the trace log, registry reads, the bytes under a seal and the software
 * crypto. Buffers are compared through one helper that turns them into byte strings, while a small
 * in-memory archive stands in for a real one in the serialization test. The crypto tests hold the
 * layer's results against OpenSSL run with a fresh setup per call, and their steps are ordered so
 * that a context left over from an earlier key would give a wrong answer. Tests that touch the log
 * or the registry make a temporary home first.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dravit/dravit.h"
#include "kelvet/buffer.h"
#include "kelvet/comrequest.h"
#include "kelvet/display.h"
#include "kelvet/envelope.h"
#include "kelvet/report.h"
#include "kelvet/safelog.h"
#include "kelvet/snmpmibobject.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"

namespace {
// Takes the length from Size(), so zero bytes inside a buffer take part in a comparison.
std::string bytes(const CBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }

// A minimal archive with the members CBuffer::Serialize uses.
struct StringArchive {
  bool storing = true;
  std::string data;
  // Moved by reads alone. Writes append to data and leave it at 0, so flipping storing to false
  // reads back from the first byte.
  size_t pos = 0;
  bool IsStoring() const { return storing; }
  // Stores the four bytes in memory order, so the byte text expected by the serialization test
  // holds on a little-endian machine.
  StringArchive& operator<<(std::uint32_t v) {
    data.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
  // Has no end check: at least four bytes must remain after pos.
  StringArchive& operator>>(std::uint32_t& v) {
    std::memcpy(&v, data.data() + pos, 4);
    pos += 4;
    return *this;
  }
  void Write(const void* p, unsigned n) { data.append(static_cast<const char*>(p), n); }
  void Read(void* p, unsigned n) {
    std::memcpy(p, data.data() + pos, n);
    pos += n;
  }
};
}  // namespace

TEST(CBufferTest, ConstructionFillingAndCopies) {
  CBuffer empty(nullptr, 0, 0);
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.Size(), 0u);
  CBuffer zeros(nullptr, 3, 0);
  EXPECT_EQ(bytes(zeros), std::string(3, '\0'));
  CBuffer filled(nullptr, 2, 0xAB);
  EXPECT_EQ(bytes(filled), "\xAB\xAB");
  // Checks the size alone; with -1 as the fill value the test makes no claim about the contents.
  CBuffer unfilled(nullptr, 2, -1);
  EXPECT_EQ(unfilled.Size(), 2u);
  CBuffer knbx("KNBX", 4, 0);
  EXPECT_EQ(bytes(knbx), "KNBX");
  CBuffer copy(knbx);
  // Writing through the copy and then reading the original shows that the two share no storage.
  copy.Data()[0] = 'X';
  EXPECT_EQ(bytes(knbx), "KNBX");
  copy = empty;
  EXPECT_TRUE(copy.IsEmpty());
  CBuffer joined = knbx + CBuffer("CPSW", 4, 0);
  EXPECT_EQ(bytes(joined), "KNBXCPSW");
  joined += CBuffer("!", 1, 0);
  EXPECT_EQ(bytes(joined), "KNBXCPSW!");
  // The explicit length keeps the check from relying on a terminating zero after the bytes.
  EXPECT_EQ(std::string(static_cast<const char*>(knbx), 4), "KNBX");
}

// Assign gives what assigning a new buffer gives, whether or not the allocation is kept.
TEST(CBufferTest, AssignMatchesAFreshBuffer) {
  CBuffer same("abcd", 4, 0);
  same.Assign("wxyz", 4);
  EXPECT_EQ(bytes(same), "wxyz");
  CBuffer lowered("abcd", 4, 0);
  // Length() hands out a reference, so this cuts the buffer to one byte directly. The next Assign
  // must then store four bytes in a buffer whose current length is 1.
  lowered.Length() = 1;
  lowered.Assign("wxyz", 4);
  EXPECT_EQ(bytes(lowered), "wxyz");
  lowered.Assign("pq", 2);
  EXPECT_EQ(bytes(lowered), "pq");
  // The buffer held "wxyz" before "pq", so kept storage that was not cleared would show "pqyz"
  // here.
  lowered.SetLength(4);  // raising adds zero bytes, not the old ones
  EXPECT_EQ(bytes(lowered), std::string("pq\0\0", 4));
  CBuffer grown("ab", 2, 0);
  grown.Assign("abcdef", 6);
  EXPECT_EQ(bytes(grown), "abcdef");
  grown.Assign(nullptr, 0);
  EXPECT_TRUE(grown.IsEmpty());
  EXPECT_EQ(grown.Data(), nullptr);
}

// Short buffers live in the object, longer ones in an allocation: every move and copy between
// the two forms keeps the bytes and leaves a moved-from buffer empty.
TEST(CBufferTest, MovesAndCopiesAcrossTheInlineSize) {
  // The lengths 32 and 33 sit on either side of the inline limit. If that limit changes, these
  // values must move with it, or the edge is no longer tested.
  for (std::size_t a : {0u, 5u, 32u, 33u, 100u}) {
    for (std::size_t b : {0u, 7u, 32u, 33u, 90u}) {
      const std::string as(a, 'a'), bs(b, 'b');
      CBuffer x(as.data(), a, 0), y(bs.data(), b, 0);
      // Reading x after the move is deliberate: a moved-from buffer must be empty with a null
      // Data(), not merely in some valid state.
      CBuffer moved(std::move(x));
      EXPECT_EQ(bytes(moved), as);
      EXPECT_TRUE(x.IsEmpty());
      EXPECT_EQ(x.Data(), nullptr);
      y = std::move(moved);
      EXPECT_EQ(bytes(y), as);
      EXPECT_TRUE(moved.IsEmpty());
      CBuffer z(bs.data(), b, 0);
      z = y;
      EXPECT_EQ(bytes(z), as);
      EXPECT_EQ(bytes(y), as);
      // With a = 5 the result is 35 bytes, five letters and 30 zeros, which takes a short buffer
      // past 32.
      z.SetLength(a + 30);  // raising adds zero bytes, across the inline size too
      EXPECT_EQ(bytes(z), as + std::string(30, '\0'));
      z.Wipe();
      EXPECT_TRUE(z.IsEmpty());
    }
  }
  // No capacity is reserved, so the vector relocates its elements as it grows, and lengths 0 to 49
  // pass through in both storage forms. The temporary string dies at the end of each statement, so
  // the buffer must have copied its bytes.
  std::vector<CBuffer> many;
  for (int i = 0; i < 50; ++i) many.emplace_back(std::string(static_cast<std::size_t>(i), 'k').data(), i, 0);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(bytes(many[static_cast<std::size_t>(i)]), std::string(static_cast<std::size_t>(i), 'k'));
}

TEST(CBufferTest, GetCopiesWhatIsLeftAndAdvances) {
  CBuffer src("abcdef", 6, 0);
  size_t offset = 0;
  CBuffer out(nullptr, 4, 0);
  src.Get(offset, out);
  EXPECT_EQ(bytes(out), "abcd");
  EXPECT_EQ(offset, 4u);
  // The size of the target says how much is wanted. Two bytes are left at offset 4, so "ef" is
  // copied, the dots behind it stay and the target is not shortened.
  CBuffer out2(nullptr, 4, '.');
  src.Get(offset, out2);
  EXPECT_EQ(bytes(out2), "ef..");
  EXPECT_EQ(offset, 6u);
  src.Get(offset, out2);  // at the end: nothing
  EXPECT_EQ(offset, 6u);
  // An offset beyond the end must be left alone. Computed without a check, 6 - 10 in size_t would
  // wrap to a huge count.
  size_t past = 10;
  src.Get(past, out2);
  EXPECT_EQ(past, 10u);
}

TEST(CBufferTest, SerializeIsLengthThenBytes) {
  StringArchive ar;
  CBuffer b("\x01\x02\x03", 3, 0);
  b.Serialize(ar);
  EXPECT_EQ(ar.data, std::string("\x03\x00\x00\x00\x01\x02\x03", 7));
  ar.storing = false;
  CBuffer back;
  back.Serialize(ar);
  EXPECT_EQ(back, b);
}

TEST(CBufferTest, AllocationFailureRaisesTheReportException) {
  nbx::test::TempHome home;
  // Asks for 2^62 bytes, more than a 64-bit process can get, so the failure must surface as the
  // report exception rather than std::bad_alloc.
  EXPECT_THROW(CBuffer(nullptr, static_cast<size_t>(1) << 62, 0), CDravitException);
}

TEST(PlainValueTest, ValuesRoundTripAndMisframedOnesAreRefused) {
  nbx::snmp::Value n;
  n.syntax = nbx::snmp::kNull;
  nbx::snmp::Value i;
  i.syntax = nbx::snmp::kGauge32;
  // Lies above 2147483647, so a trip through a signed 32-bit integer would not preserve it.
  i.number = 4000000000;
  nbx::snmp::Value o;
  o.syntax = nbx::snmp::kOid;
  o.oid = {1, 3, 6, 1, 4};
  for (const nbx::snmp::Value& v : {n, i, o}) {
    nbx::snmp::Value back;
    ASSERT_TRUE(kelvet::ValueFromPlain(kelvet::PlainValue(v), &back)) << v.syntax;
    EXPECT_EQ(v.number, back.number);
    EXPECT_EQ(v.oid, back.oid);
  }
  nbx::snmp::Value out;
  // The first byte is the syntax and the rest must fit it: NULL with one byte, NULL with three,
  // Gauge32 with three, IpAddress with one, then no syntax byte at all. The first string needs its
  // length of 2, since the literal alone would stop at the zero and leave a well-formed NULL.
  for (std::string bad : {std::string("\x05\x00", 2), std::string("\x05xyz"), std::string("\x42\x01\x02\x03"),
                          std::string("\x40\x7f"), std::string()})
    EXPECT_FALSE(kelvet::ValueFromPlain(bad, &out)) << bad.size();
}

TEST(CSnmpMibObjectTest, ValuesBySyntaxAndSuffix) {
  SSnmpMibObjectProfile intProfile = {KELVET_ARC ".1.2", SNMP_SYNTAX_INT};
  CSnmpMibObject row(intProfile, ".3");
  EXPECT_EQ(row.Oid(), KELVET_ARC ".1.2.3");
  EXPECT_EQ(row.Syntax(), 2);
  EXPECT_FALSE(row.HasValue());
  std::int32_t n = 0x01020304;
  row = CBuffer(&n, 4, 0);
  ASSERT_EQ(row.Size(), 4u);
  std::int32_t back;
  std::memcpy(&back, row.Data(), 4);
  EXPECT_EQ(back, n);
  CSnmpMibObject octets(cikAlea1, ".0");
  // The name is found although the OID carries the instance suffix ".0"; an OID the table does not
  // know is returned as its own name.
  EXPECT_EQ(octets.Name(), "cikAlea1");
  octets = CBuffer("xyz", 3, 0);
  EXPECT_EQ(bytes(octets.Value()), "xyz");
  EXPECT_EQ(CSnmpMibObject(RegisterKipsi, ".0").Name(), "RegisterKipsi");
  EXPECT_EQ(CSnmpMibObject("1.2.3", 4).Name(), "1.2.3");
}

TEST(DisplayTest, Printers) {
  std::ostringstream os;
  // Memory is printed in groups of four bytes, hence the space before "02"; the dotted form of the
  // first four is 10.1.255.16.
  unsigned char b[] = {0x0a, 0x01, 0xff, 0x10, 0x02};
  os << CDisplay_Memory(b, 5) << '|' << CDisplay_DotNotation(b, 4) << '|' << CDisplay_EReportCode(12) << '|'
     << CDisplay_WindowMessage(1124) << '|' << CDisplay_WindowMessage(1224) << '|' << CDisplay_WindowMessage(2)
     << '|' << CDisplay_WindowMessage(4321);
  // 1124 and 1224 are WM_USER (1024) plus 100 and plus 200. A message without a name, such as
  // 4321, prints as its number.
  EXPECT_EQ(os.str(), "0a01ff10 02|10.1.255.16|FailAborted|WM_USER_REQUEST|WM_USER_SNMP|WM_DESTROY|4321");
  CExceptionPack e("f.cpp", "today", 7, FailSnmp);
  EXPECT_NE(e.Text().find("FailSnmp (4)"), std::string::npos);
}

TEST(CSafeLogTest, RotatesAtStartReadsSwitchesAndCapsSize) {
  nbx::test::TempHome home;
  std::string log = home.path("t.log"), old = home.path("t.old.log");
  { std::ofstream(log) << "previous run\n"; }
  const std::string key = "SOFTWARE\\Corvane\\Test\\Log";
  // The values must be in place before the log is constructed, because the constructor reads them;
  // FileSize 300 then replaces the 10485760 passed in.
  nbx::registry::setDword(nbx::registry::Root::CurrentUser, key, "Minor", 1);
  nbx::registry::setDword(nbx::registry::Root::CurrentUser, key, "Warning", 0);
  nbx::registry::setDword(nbx::registry::Root::CurrentUser, key, "FileSize", 300);
  CSafeLog l(log, old, 10485760, key);
  EXPECT_EQ(l.MaxSize(), 300u);
  EXPECT_TRUE(l.m_bMinor);
  EXPECT_FALSE(l.m_bWarning);
  SAFELOG_TRACE(l, CSafeLog::Warning, "not written");
  SAFELOG_TRACE(l, CSafeLog::Error, "first " << 1);
  SAFELOG_TRACE(l, CSafeLog::Minor, "second");
  auto read = [](const std::string& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  EXPECT_EQ(read(old), "previous run\n");
  std::string text = read(log);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  // The line number after the bracket is left out of the check, so the test survives edits that
  // shift lines.
  EXPECT_NE(text.find("-ERROR basics_tests.cpp("), std::string::npos);
  EXPECT_NE(text.find(") : first 1\n"), std::string::npos);
  EXPECT_NE(text.find(") : second\n"), std::string::npos);
  // A record takes at least 36 bytes even without a time stamp, so twenty come to 720 or more and
  // force the 300-byte log to rotate.
  for (int i = 0; i < 20; ++i) SAFELOG_TRACE(l, CSafeLog::Major, "filler line " << i);
  EXPECT_LE(read(log).size(), 300u);
  EXPECT_NE(read(old).find("filler"), std::string::npos);
  // Traces are the user's alone, the new file after each rotation too.
  EXPECT_EQ(std::filesystem::status(log).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(RegistryGetValueTest, MachineValuesAsBytes) {
  nbx::test::TempHome home;
  const char* key = "SOFTWARE\\Corvane\\Veldmark Domain Manager\\Card";
  nbx::registry::setBinary(nbx::registry::Root::LocalMachine, key, "Secret", std::string("\x01\x00\x02", 3));
  nbx::registry::setDword(nbx::registry::Root::LocalMachine, key, "Level", 0x01020304);
  EXPECT_EQ(bytes(RegistryGetValue(key, "Secret")), std::string("\x01\x00\x02", 3));
  // A DWORD comes back as its four bytes in memory order, lowest first: 0x01020304 gives 04 03 02
  // 01.
  EXPECT_EQ(bytes(RegistryGetValue(key, "Level")), std::string("\x04\x03\x02\x01", 4));
  EXPECT_TRUE(RegistryGetValue(key, "Missing").IsEmpty());
  EXPECT_TRUE(RegistryGetValue("SOFTWARE\\Nothing", "Missing").IsEmpty());
}

// The bytes a seal's MAC covers: the PDU type, then per binding its OID text and plain value, each
// with its length, then the seal's header.
TEST(SealedBytesTest, BindingsFramedThenTheSealHeader) {
  std::vector<nbx::snmp::VarBind> vbl(3);
  vbl[0].oid = {1, 3, 6, 1, 4, 1, 99999, 1, 0};
  vbl[0].value.syntax = nbx::snmp::kOctets;
  vbl[0].value.bytes = "abc";
  vbl[1].oid = {1, 3, 10};
  vbl[1].value.syntax = nbx::snmp::kInt32;
  vbl[1].value.number = -2;
  // The largest 32-bit arc must be printed unsigned, as 4294967295 and not -1.
  vbl[2].oid = {1, 3, 4294967295u};  // NULL: no value bytes
  kelvet::Seal s;
  s.nonce = std::string(16, 'n');
  s.iv = std::string(16, 'i');
  s.wrappedKm = "km";
  // Lengths are big-endian: two bytes for the OID text, four for the value. The first OID has 21
  // characters (00 15), the second 6, the third 14 (00 0e), and -2 becomes ff ff ff fe. The header
  // comes from SealHeader itself, so this test fixes where it stands but not its layout.
  const std::string expected = std::string("\xA3", 1) + std::string("\x00\x15", 2) + "1.3.6.1.4.1.99999.1.0" +
                               "\x04" + std::string("\x00\x00\x00\x03", 4) + "abc" + std::string("\x00\x06", 2) +
                               "1.3.10" + "\x02" + std::string("\x00\x00\x00\x04", 4) + "\xff\xff\xff\xfe" +
                               std::string("\x00\x0e", 2) + "1.3.4294967295" + "\x05" +
                               std::string("\x00\x00\x00\x00", 4) + kelvet::SealHeader(s);
  EXPECT_EQ(kelvet::SealedBytes(0xA3, vbl, s), expected);
}

// A thread signs with the key it last used without keying again: every result stays the one-shot HMAC's.
TEST(SoftCryptoTest, HmacMatchesTheOneShotAcrossKeyChanges) {
  const std::string a(32, 'a'), b(20, 'b'), longKey(100, 'l');
  // The order matters: a key repeated, changed and restored, then the same key under another hash
  // and back. The 100-byte key exceeds the 64-byte block, so HMAC hashes it first, and the last
  // key starts with the whole of a.
  const struct {
    std::uint8_t mac;
    std::string key, data;
  } steps[] = {{kelvet::kMacSha1Kbi, a, "one"},        {kelvet::kMacSha1Kbi, a, "two"},
               {kelvet::kMacSha1Kbi, b, "two"},        {kelvet::kMacSha1Kbi, a, ""},
               {kelvet::kMacSha256Kbi, a, "one"},      {kelvet::kMacSha1Kbi, a, "one"},
               {kelvet::kMacSha256Ki, "", "empty key"}, {kelvet::kMacSha256Ki, longKey, "long"},
               {kelvet::kMacSha256Ki, longKey, "long"}, {kelvet::kMacSha256Ki, a + "x", "longer key"}};
  for (const auto& st : steps) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // Any code other than kMacSha1Kbi is computed here with SHA-256, so a step with another SHA-1
    // code needs this choice extended.
    HMAC(st.mac == kelvet::kMacSha1Kbi ? EVP_sha1() : EVP_sha256(), st.key.data(), static_cast<int>(st.key.size()),
         reinterpret_cast<const unsigned char*>(st.data.data()), st.data.size(), out, &len);
    EXPECT_EQ(kelvet::soft::Hmac(st.mac, st.key, st.data), std::string(reinterpret_cast<char*>(out), len))
        << st.data << " with a key of " << st.key.size();
  }
}

// A thread's cipher contexts keep the key they were last set up with: every wrap and value cipher
// stays the one-shot cipher's across changes of key, cipher, direction and vector.
TEST(SoftCryptoTest, CiphersMatchTheOneShotAcrossKeyChanges) {
  auto oneShot = [](const EVP_CIPHER* c, const std::string& key, const unsigned char* iv, const std::string& in,
                    bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(in.size() + 32, '\0');
    int n = 0, m = 0;
    EVP_CipherInit_ex(ctx, c, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv, encrypt ? 1 : 0);
    // Without padding the input must be whole blocks, and the output has the input's length. The
    // lengths used, 32 and 48, fit both the 16-byte AES and the 8-byte DES block.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                     reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
  };
  const std::string kbc(32, 'k'), other(32, 'o'), des3(24, 'd'), km(32, 'm'), data(48, 'v');
  const std::string iv1(16, '1'), iv2(16, '2');
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  // The second round starts with contexts still holding the last keys of the first, which adds
  // changes a single pass would not meet.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(kelvet::soft::Wrap(kelvet::kCipherAes, kbc, km), oneShot(EVP_aes_256_cbc(), kbc, kelvet::kAesWrapIv, km, true));
    // km was never wrapped, but without padding any whole blocks decrypt to something, so
    // comparing the raw output is enough.
    EXPECT_EQ(kelvet::soft::Unwrap(kelvet::kCipherAes, kbc, km), oneShot(EVP_aes_256_cbc(), kbc, kelvet::kAesWrapIv, km, false));
    EXPECT_EQ(kelvet::soft::Wrap(kelvet::kCipherAes, other, km), oneShot(EVP_aes_256_cbc(), other, kelvet::kAesWrapIv, km, true));
    EXPECT_EQ(kelvet::soft::Wrap(kelvet::kCipherDes3, des3, data), oneShot(EVP_des_ede3_ecb(), des3, nullptr, data, true));
    EXPECT_EQ(kelvet::soft::Wrap(kelvet::kCipherDes3, des3, km), oneShot(EVP_des_ede3_ecb(), des3, nullptr, km, true));
    EXPECT_EQ(kelvet::soft::Wrap(kelvet::kCipherAes, kbc, km), oneShot(EVP_aes_256_cbc(), kbc, kelvet::kAesWrapIv, km, true));
    EXPECT_EQ(kelvet::soft::CbcEncrypt(kelvet::kCipherAes, km, iv1, data), oneShot(EVP_aes_256_cbc(), km, u(iv1), data, true));
    EXPECT_EQ(kelvet::soft::CbcEncrypt(kelvet::kCipherAes, km, iv2, data), oneShot(EVP_aes_256_cbc(), km, u(iv2), data, true));
    EXPECT_EQ(kelvet::soft::CbcDecrypt(kelvet::kCipherAes, km, iv2, data), oneShot(EVP_aes_256_cbc(), km, u(iv2), data, false));
    // Triple DES in CBC mode uses an 8-byte vector, so the first half of iv1 is what counts.
    EXPECT_EQ(kelvet::soft::CbcEncrypt(kelvet::kCipherDes3, des3, iv1, data), oneShot(EVP_des_ede3_cbc(), des3, u(iv1), data, true));
  }
  EXPECT_TRUE(kelvet::soft::Wrap(kelvet::kCipherAes, std::string(31, 'k'), km).empty());  // a key of the wrong size
  // Repeats a good wrap after the refused key, to show that the refusal left nothing behind in the
  // context.
  EXPECT_EQ(kelvet::soft::Wrap(kelvet::kCipherAes, kbc, km), oneShot(EVP_aes_256_cbc(), kbc, kelvet::kAesWrapIv, km, true));
}

// Random bytes are handed out once: no draw repeats another, whatever its size, and a forked child
// never repeats what its parent hands out.
TEST(SoftCryptoTest, RandomDrawsNeverRepeatAcrossSizesAndForks) {
  std::set<std::string> seen;
  for (std::size_t n : {1u, 16u, 1023u, 1024u, 1025u, 4096u, 5000u, 16u, 16u}) {
    std::string r = kelvet::soft::Random(n);
    ASSERT_EQ(r.size(), n);
    // Shorter draws are checked for length alone, since a single byte may well repeat by chance; a
    // chance match of 16 bytes is negligible.
    if (n >= 16) {
      EXPECT_TRUE(seen.insert(r.substr(0, 16)).second) << n;
    }
  }
  for (int i = 0; i < 2000; ++i) EXPECT_TRUE(seen.insert(kelvet::soft::Random(16)).second);
  EXPECT_TRUE(kelvet::soft::Random(0).empty());

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The child starts with a copy of the parent's memory, so random bytes held ready before the
  // fork would come out the same in both processes.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string r = kelvet::soft::Random(32);
    (void)!::write(fds[1], r.data(), r.size());
    ::_exit(0);
  }
  std::string mine = kelvet::soft::Random(32), theirs(32, '\0');
  ::close(fds[1]);
  std::size_t got = 0;
  // A pipe may deliver fewer bytes than asked, so reading goes on until 32 have come, the pipe
  // ends or an error occurs. The parent's write end is closed beforehand, or a child that died
  // early would leave this loop waiting.
  for (ssize_t n; got < theirs.size() && (n = ::read(fds[0], theirs.data() + got, theirs.size() - got)) > 0;)
    got += static_cast<std::size_t>(n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Must come before the comparison: theirs starts as zeros, so a child that sent nothing would
  // otherwise pass as different.
  ASSERT_EQ(got, theirs.size());
  EXPECT_NE(mine, theirs);
}
