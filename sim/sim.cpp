// nbxsim: simulated devices of the managed network.
//
//   nbxsim run <settings file>                 runs every device of the file until SIGTERM/SIGINT
//   nbxsim trap <from address> <to host:port> <specific> [text] [community]
//                                              sends one SNMPv1 enterprise-specific trap from a device
//
// Settings file: "key = value" lines; "#" starts a comment. Global keys come first, then one
// section per device, "[device <address>]", or per run of devices, "[devices <first address> <n>]"
// (consecutive addresses; the serial gets the index appended).
//   agent_port = 161          community = public          replay_window = 300
//   threads = <n>             threads serving the devices (default: the cores, at most 8)
//   sysdescr = <text>         serial = <text>             plain = 0|1 (also answer unsealed requests)
//   serial_hex = <hex>        a serial of any bytes
//   des3 = <hex>  kbc = <hex>  kbi = <hex>                base keys (DES3; AES cipher and integrity)
//   kauthcli = <hex>  krsatcik = <PEM public key file>    CIK exchange
//   krsatcik_rsa = <modulus hex> <public exponent hex>    the CIK exchange's RSA key, given by its numbers
//   kmastca = <hex>  kmastcc = <hex>                      Register exchange
//   A secured SET of arc.128.51.0 (DES3) or arc.128.62.0 / arc.128.61.0 (Kbc / Kbi) carries new base
//   keys wrapped under the current ones; they replace them once the answer is sealed (the keys
//   before serve only retransmissions of that SET).
//   object <oid> = s:<text> | i:<integer> | x:<hex> | a:<dotted address>
//   version = <text>          the software version the device answers at arc.128.1.0
//   silent = 1                the device answers nothing
//   version_record = zeph | halvex   the version answered as that kind's description record: a ZEPH's
//                             45 bytes (version, date, token software version and date, type code, the
//                             version kept and its date, token firmware version), a Halvex's 91 bytes
//                             (version at 0, date at 19, bootloader at 25, device type at 29, BIOS at 53)
//   silent_sets = 1           the device answers no SET (its GETs are answered)
//   version_length = <n>      the version description padded with spaces to n bytes
//   upgrade_model = <c>       the character at offset 41 of a padded version description
//   routes_not_applied = <n>,...  route entries (from 1) whose status, read back after a route-table
//                             SET, carries a non-zero fifth word (the route was not applied)
//   Every device answers the two polling objects arc.128.3.1.0 and arc.128.3.2.0.
//   A route-table SET that opens the table (arc.128.90.6.1.0 = 1) drops the route entries kept
//   before, so the entries read back afterwards are the table last written.
//   software_dir = <folder>   (global; default: the record file's folder followed by "/software")
//                             where a software request's files go once fetched:
//                             <folder>/<device address>/<file>. A secured SET of the software objects
//                             (arc.128.95.1.0 the TFTP server "a.b.c.d:port", arc.128.95.2.0 the folder
//                             then the files, one a line, arc.128.95.3.0 the action: 1 download, 2 apply,
//                             3 both) fetches every file from the server (octet mode) before it answers;
//                             apply takes the downloaded folder's name as the device's version. A fetch
//                             that fails, or an apply with nothing downloaded, answers genErr.
//   tftp_port = <n>           (global; default 69) the port of the TFTP server that a file request's
//                             address names (the request's IpAddress carries no port)
//   A secured SET of a file request (address arc.128.90.17.1.3.0, 128.90.18.2.0 or 128.90.23.2.0;
//   name arc.128.90.17.1.1.0, .2.0 or .7.0, 128.90.18.1.0 or 128.90.23.4.0; digest arc.128.90.17.1.6.0,
//   128.90.18.3.0 or 128.90.23.3.0) fetches the named file from that address (octet mode) into
//   <software_dir>/<device address>/files/ and answers genErr when the fetch fails or the file's
//   SHA-256 differs from the digest; a name of one zero byte (a deletion) fetches nothing.
//   refuse_files = <name>,... file requests naming one of these answer genErr
//   refuse_deletions = 1      file requests of one zero byte (deletions) answer genErr
//   delay = <ms>              the device holds each answer that long (its serving thread waits)
//   ca_certificate = <PEM file> [n], ocsp_certificate = <PEM file> [n], crl = <PEM file> [n]
//                             rows of the device's tables (n copies, default 1): the count at
//                             arc.128.90.17.2.1.0 / .4.1.0 / .3.1.0 (4 bytes, most significant first),
//                             column c of row i at arc.128.90.17.2.2.1.c.i / .4.2.1.c.i / .3.2.1.c.i
//                             (issuer and subject as RFC 2253 text, key ids and serial in hex, dates as
//                             28-byte records, the entry identifier "id-<k>"); a SET of
//                             arc.128.90.17.1.4.0 / .8.0 / .5.0 with an identifier deletes its row
//                             (genErr for an unknown one); a pushed certificate or CRL adds its row
//   short_dates = 1           the tables' dates are 8 bytes long
//   configuration = <name>    the file name of the device's current external configuration, at
//                             arc.128.90.18.4.0 (empty: none; no such key: the object is unknown); a
//                             configuration pushed at arc.128.90.18.1.0 replaces it, a deletion empties it
//   record = <file>           (global) the configuration each device last received: a secured GET of
//                             arc.128.1.0 starts a new one, every secured SET PDU appends its objects;
//                             the file is rewritten after each SET, one "<address> <oid> <syntax> <hex>"
//                             line per object in arrival order (integers as 4 little-endian bytes)
//   record_gets = 1           (global) the record also logs each secured GET PDU's objects, as sent
//   stats = <file>            (global) on SIGUSR1, the requests each device received so far: one
//                             "<address> <datagrams> <bytes>" line per device (written, then renamed)
//   classes = <file>          (global) each device's administration-flow class table: a secured SET of
//                             arc.128.68.4.0 = 2 empties it, each arc.128.68.2.0 record (368 bytes)
//                             adds or replaces the class of its address (bytes 4 to 7, little-endian);
//                             the file is rewritten after each change, one "<device> <class address>
//                             <hex record>" line per class
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kelvet/envelope.h"
#include "kelvet/snmpmibobject.h"
#include "platform/snmp/snmp.h"

namespace snmp = nbx::snmp;
using kelvet::soft::HmacSha256;

namespace {

std::atomic<bool> g_stop{false};  // read by every serving thread
void onSignal(int) { g_stop = true; }
std::atomic<bool> g_writeStats{false};  // SIGUSR1: write the stats file
void onStatsSignal(int) { g_writeStats = true; }

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool fromHex(const std::string& h, std::string* out) {
  if (h.size() % 2) return false;
  std::string r;
  for (size_t i = 0; i < h.size(); i += 2) {
    char* end = nullptr;
    std::string byte = h.substr(i, 2);
    long v = std::strtol(byte.c_str(), &end, 16);
    if (*end) return false;
    r += static_cast<char>(v);
  }
  *out = r;
  return true;
}

std::string oidOf(const SSnmpMibObjectProfile& p) { return std::string(p.oid) + ".0"; }

struct Exchange {  // one CIK or Register exchange in progress
  std::string a1, a2;
};

struct Cached {
  std::string sealed;
  std::string answer;
  std::int64_t time;
};

struct Device {
  std::uint32_t address = 0;
  std::string serial;
  bool plain = false;
  bool silent = false;
  bool silentSets = false;
  std::vector<snmp::VarBind> received;  // the configuration in progress (record)
  std::map<std::uint32_t, std::string> classes;  // administration-flow classes by address (classes)
  kelvet::DeviceKeys keys;
  std::optional<kelvet::DeviceKeys> formerKeys;  // before the last base-key change
  std::string kauthcli, kmastca, kmastcc, kdcik, kipsc, kipsi;
  std::shared_ptr<EVP_PKEY> krsatcik;
  std::map<std::string, snmp::Value> store;
  std::vector<int> routesNotApplied;
  std::string downloaded;  // the software folder last fetched
  std::vector<std::string> refusedFiles;
  bool refuseDeletions = false;
  int delayMs = 0;
  std::vector<std::vector<std::string>> tables[3];  // CA, OCSP, CRL rows: columns from 2
  int nextEntry = 1;
  bool shortDates = false;
  std::size_t versionLength = 0;
  std::string versionRecord;  // "zeph" or "halvex": the version answered as that record
  char upgradeModel = 0;
  Exchange cik, reg;
  std::unordered_map<std::string, Cached> seen;  // nonce -> answer
  std::deque<std::pair<std::int64_t, std::string>> arrivals;  // (time, nonce) of `seen`, oldest first
  int fd = -1;
};

struct Settings {
  std::uint16_t agentPort = 161;
  std::string community = "public";
  int replayWindow = kelvet::kReplayWindowSeconds;
  int threads = 0;  // 0: chosen from the cores
  std::string record;
  bool recordGets = false;
  std::string stats;
  std::string classes;
  std::string softwareDir;
  unsigned tftpPort = 69;
  std::vector<Device> devices;
};

bool parseValue(const std::string& text, snmp::Value* v) {
  if (text.size() < 2 || text[1] != ':') return false;
  std::string rest = text.substr(2);
  switch (text[0]) {
    case 's':
      v->syntax = snmp::kOctets;
      v->bytes = rest;
      return true;
    case 'x':
      v->syntax = snmp::kOctets;
      return fromHex(rest, &v->bytes);
    case 'i':
      v->syntax = snmp::kInt32;
      v->number = std::stol(rest);
      return true;
    case 'a': {
      in_addr a{};
      if (inet_pton(AF_INET, rest.c_str(), &a) != 1) return false;
      v->syntax = snmp::kIpAddress;
      v->bytes.assign(reinterpret_cast<const char*>(&a.s_addr), 4);
      return true;
    }
    default:
      return false;
  }
}

std::shared_ptr<EVP_PKEY> readPublicKey(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return nullptr;
  EVP_PKEY* k = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free);
}

// An RSA public key from "<modulus hex> <public exponent hex>".
std::shared_ptr<EVP_PKEY> rsaPublicKey(const std::string& text) {
  std::istringstream is(text);
  std::string nHex, eHex;
  if (!(is >> nHex >> eHex)) return nullptr;
  BIGNUM *n = nullptr, *e = nullptr;
  std::shared_ptr<EVP_PKEY> key;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* k = nullptr;
  if (bld && ctx && BN_hex2bn(&n, nHex.c_str()) == static_cast<int>(nHex.size()) &&
      BN_hex2bn(&e, eHex.c_str()) == static_cast<int>(eHex.size()) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) &&
      (params = OSSL_PARAM_BLD_to_param(bld)) && EVP_PKEY_fromdata_init(ctx) == 1 &&
      EVP_PKEY_fromdata(ctx, &k, EVP_PKEY_PUBLIC_KEY, params) == 1)
    key.reset(k, EVP_PKEY_free);
  OSSL_PARAM_free(params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  return key;
}

// The version description record of a device kind around its version text (8 characters).
std::string versionRecord(const std::string& kind, const std::string& version) {
  auto field = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
  };
  if (kind == "zeph")
    return field(version, 8) + "150624" + "01.05" + "010324" + "0" + field(version, 8) + "150624" + "02.01";
  std::string r = field(version, 8) + std::string(11, ' ') + "150624" + "1.02" + field("HALVEX-S", 10);
  r += std::string(14, ' ') + field("2.03.001", 8);
  return field(r, 91);
}

bool loadSettingsLines(const std::string& path, Settings* s, std::string* error, int* lineNumber);
bool AddTableRow(Device& d, int table, const std::string& pem);

// Numbers that do not parse are reported with their line, like every other bad value.
bool loadSettings(const std::string& path, Settings* s, std::string* error) {
  int n = 0;
  try {
    return loadSettingsLines(path, s, error, &n);
  } catch (const std::exception&) {
    *error = path + ":" + std::to_string(n) + ": bad number";
    return false;
  }
}

std::string hexOf(const unsigned char* p, int n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string nameOf(const X509_NAME* name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* text = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &text);
  return std::string(text, static_cast<std::size_t>(n));
}

std::string integerOf(const ASN1_INTEGER* v) {
  if (!v) return {};
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(ASN1_INTEGER_to_BN(v, nullptr), BN_free);
  char* hex = bn ? BN_bn2hex(bn.get()) : nullptr;
  std::string out = hex ? hex : "";
  OPENSSL_free(hex);
  return out;
}

std::string dateOf(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return std::string(28, '\0');
  std::string out(16, '\0');
  for (int v : {tm.tm_mday, tm.tm_mon, tm.tm_year})
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((static_cast<unsigned>(v) >> shift) & 0xFF);
  return out;
}

// A table row from a PEM certificate (tables 0, 1) or CRL (table 2); false when it does not parse.
bool AddTableRow(Device& d, int table, const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::vector<std::string> row;
  if (table < 2) {
    std::unique_ptr<X509, decltype(&X509_free)> x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!x) return false;
    const ASN1_OCTET_STRING* akid = X509_get0_authority_key_id(x.get());
    const ASN1_OCTET_STRING* skid = X509_get0_subject_key_id(x.get());
    row = {nameOf(X509_get_issuer_name(x.get())), nameOf(X509_get_subject_name(x.get())),
           akid ? hexOf(akid->data, akid->length) : "", skid ? hexOf(skid->data, skid->length) : "",
           integerOf(X509_get0_serialNumber(x.get())), dateOf(X509_get0_notBefore(x.get())),
           dateOf(X509_get0_notAfter(x.get()))};
  } else {
    std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> c(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr),
                                                         X509_CRL_free);
    if (!c) return false;
    std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)> number(
        static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(c.get(), NID_crl_number, nullptr, nullptr)), ASN1_INTEGER_free);
    std::unique_ptr<AUTHORITY_KEYID, decltype(&AUTHORITY_KEYID_free)> akid(
        static_cast<AUTHORITY_KEYID*>(X509_CRL_get_ext_d2i(c.get(), NID_authority_key_identifier, nullptr, nullptr)),
        AUTHORITY_KEYID_free);
    row = {nameOf(X509_CRL_get_issuer(c.get())),
           akid && akid->keyid ? hexOf(akid->keyid->data, akid->keyid->length) : "", integerOf(number.get()),
           dateOf(X509_CRL_get0_lastUpdate(c.get())), dateOf(X509_CRL_get0_nextUpdate(c.get()))};
  }
  row.push_back("id-" + std::to_string(d.nextEntry++));
  d.tables[table].push_back(std::move(row));
  return true;
}

bool loadSettingsLines(const std::string& path, Settings* s, std::string* error, int* lineNumber) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::vector<std::pair<Device, int>> groups;  // device template, count
  std::string line;
  int& n = *lineNumber;
  while (std::getline(in, line)) {
    ++n;
    auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = trim(line);
    if (line.empty()) continue;
    auto where = [&] { return path + ":" + std::to_string(n) + ": "; };
    if (line.front() == '[') {
      if (line.back() != ']') {
        *error = where() + "bad section";
        return false;
      }
      std::istringstream is(line.substr(1, line.size() - 2));
      std::string kind, addr;
      int count = 1;
      is >> kind >> addr;
      if (kind == "devices") is >> count;
      in_addr a{};
      if ((kind != "device" && kind != "devices") || inet_pton(AF_INET, addr.c_str(), &a) != 1 || count < 1) {
        *error = where() + "bad section";
        return false;
      }
      Device d;
      d.address = ntohl(a.s_addr);
      snmp::Value sd;
      sd.syntax = snmp::kOctets;
      sd.bytes = "Simulated device";
      d.store[oidOf(sysDescr)] = sd;
      snmp::Value polling;
      polling.syntax = snmp::kOctets;
      polling.bytes = "1";
      d.store[KELVET_ARC ".128.3.1.0"] = polling;
      d.store[KELVET_ARC ".128.3.2.0"] = polling;
      groups.push_back({d, kind == "devices" ? count : 0});
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) {
      *error = where() + "expected key = value";
      return false;
    }
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (groups.empty()) {
      if (key == "agent_port")
        s->agentPort = static_cast<std::uint16_t>(std::stoi(value));
      else if (key == "community")
        s->community = value;
      else if (key == "record")
        s->record = value;
      else if (key == "record_gets")
        s->recordGets = value == "1";
      else if (key == "stats")
        s->stats = value;
      else if (key == "classes")
        s->classes = value;
      else if (key == "software_dir")
        s->softwareDir = value;
      else if (key == "tftp_port")
        s->tftpPort = static_cast<unsigned>(std::stoul(value));
      else if (key == "replay_window")
        s->replayWindow = std::stoi(value);
      else if (key == "threads") {
        s->threads = std::stoi(value);
        if (s->threads < 1) {
          *error = where() + "bad value for threads";
          return false;
        }
      } else {
        *error = where() + "unknown key " + key;
        return false;
      }
      continue;
    }
    Device& d = groups.back().first;
    bool ok = true;
    if (key == "sysdescr") {
      d.store[oidOf(sysDescr)].bytes = value;
    } else if (key == "serial") {
      d.serial = value;
    } else if (key == "serial_hex") {
      ok = fromHex(value, &d.serial);
    } else if (key == "plain") {
      d.plain = value == "1";
    } else if (key == "silent") {
      d.silent = value == "1";
    } else if (key == "silent_sets") {
      d.silentSets = value == "1";
    } else if (key == "version") {
      snmp::Value v;
      v.syntax = snmp::kOctets;
      v.bytes = value;
      d.store[KELVET_ARC ".128.1.0"] = v;
    } else if (key == "version_record") {
      ok = value == "zeph" || value == "halvex";
      if (ok) d.versionRecord = value;
    } else if (key == "version_length") {
      d.versionLength = static_cast<std::size_t>(std::stoul(value));
    } else if (key == "upgrade_model") {
      ok = value.size() == 1;
      if (ok) d.upgradeModel = value[0];
    } else if (key == "routes_not_applied") {
      std::istringstream is(value);
      std::string n;
      while (std::getline(is, n, ',')) d.routesNotApplied.push_back(std::stoi(trim(n)));
    } else if (key == "refuse_files") {
      std::istringstream is(value);
      std::string name;
      while (std::getline(is, name, ',')) d.refusedFiles.push_back(trim(name));
    } else if (key == "refuse_deletions") {
      d.refuseDeletions = value == "1";
    } else if (key == "delay") {
      d.delayMs = std::stoi(value);
    } else if (key == "ca_certificate" || key == "ocsp_certificate" || key == "crl") {
      std::istringstream is(value);
      std::string file;
      int copies = 1;
      is >> file >> copies;
      const int table = key == "ca_certificate" ? 0 : key == "ocsp_certificate" ? 1 : 2;
      std::ifstream pem(file, std::ios::binary);
      std::stringstream bytes;
      bytes << pem.rdbuf();
      for (int i = 0; ok && i < copies; ++i) ok = AddTableRow(d, table, bytes.str());
    } else if (key == "short_dates") {
      d.shortDates = value == "1";
    } else if (key == "configuration") {
      snmp::Value name;
      name.syntax = snmp::kOctets;
      name.bytes = value;
      d.store[KELVET_ARC ".128.90.18.4.0"] = name;
    } else if (key == "des3") {
      ok = fromHex(value, &d.keys.des3) && d.keys.des3.size() == 24;
    } else if (key == "kbc") {
      ok = fromHex(value, &d.keys.kbc) && d.keys.kbc.size() == 32;
    } else if (key == "kbi") {
      ok = fromHex(value, &d.keys.kbi) && d.keys.kbi.size() >= 20;
    } else if (key == "kauthcli") {
      ok = fromHex(value, &d.kauthcli);
    } else if (key == "kmastca") {
      ok = fromHex(value, &d.kmastca);
    } else if (key == "kmastcc") {
      ok = fromHex(value, &d.kmastcc) && d.kmastcc.size() == 32;
    } else if (key == "krsatcik") {
      d.krsatcik = readPublicKey(value);
      ok = d.krsatcik != nullptr;
    } else if (key == "krsatcik_rsa") {
      d.krsatcik = rsaPublicKey(value);
      ok = d.krsatcik != nullptr;
    } else if (key.rfind("object ", 0) == 0) {
      std::string oid = trim(key.substr(7));
      snmp::Oid o;
      snmp::Value v;
      ok = snmp::strToOid(oid, &o) && parseValue(value, &v);
      if (ok) d.store[snmp::oidToStr(o)] = v;
    } else {
      *error = where() + "unknown key " + key;
      return false;
    }
    if (!ok) {
      *error = where() + "bad value for " + key;
      return false;
    }
  }
  for (auto& [tmpl, count] : groups) {
    auto version = tmpl.store.find(KELVET_ARC ".128.1.0");
    if (version != tmpl.store.end() && !tmpl.versionRecord.empty())
      version->second.bytes = versionRecord(tmpl.versionRecord, version->second.bytes);
    if (version != tmpl.store.end() && tmpl.versionLength > version->second.bytes.size()) {
      version->second.bytes.resize(tmpl.versionLength, ' ');
      if (tmpl.upgradeModel && tmpl.versionLength > 41) version->second.bytes[41] = tmpl.upgradeModel;
    }
    if (count == 0) {
      s->devices.push_back(tmpl);
      continue;
    }
    for (int i = 0; i < count; ++i) {
      Device d = tmpl;
      d.address = tmpl.address + static_cast<std::uint32_t>(i);
      d.serial = tmpl.serial + std::to_string(i);
      s->devices.push_back(d);
    }
  }
  return true;
}

snmp::VarBind octets(const std::string& oid, const std::string& bytes) {
  snmp::VarBind vb;
  snmp::strToOid(oid, &vb.oid);
  vb.value.syntax = snmp::kOctets;
  vb.value.bytes = bytes;
  return vb;
}

const snmp::VarBind* find(const std::vector<snmp::VarBind>& vbl, const SSnmpMibObjectProfile& p) {
  std::string want = oidOf(p);
  for (const auto& vb : vbl)
    if (snmp::oidToStr(vb.oid) == want) return &vb;
  return nullptr;
}

bool under(const snmp::VarBind& vb, const char* prefix) {
  std::string s = snmp::oidToStr(vb.oid);
  return s.rfind(std::string(prefix) + ".", 0) == 0;
}

bool verifyRsa(EVP_PKEY* key, const std::string& data, const std::string& sig) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

// The base keys after a SET of new ones wrapped under the current ones; 0, or the index (from 1)
// of a value that does not unwrap to a key.
int newBaseKeys(const kelvet::DeviceKeys& keys, const std::vector<snmp::VarBind>& vbl, kelvet::DeviceKeys* next) {
  *next = keys;
  for (size_t i = 0; i < vbl.size(); ++i) {
    const std::string oid = snmp::oidToStr(vbl[i].oid);
    const bool des3 = oid == KELVET_ARC ".128.51.0";
    std::string* into = des3                            ? &next->des3
                        : oid == KELVET_ARC ".128.62.0" ? &next->kbc
                        : oid == KELVET_ARC ".128.61.0" ? &next->kbi
                                                        : nullptr;
    if (!into) continue;
    const std::string& wrapping = des3 ? keys.des3 : keys.kbc;
    std::string key = wrapping.empty() ? std::string()
                                       : kelvet::soft::Unwrap(des3 ? kelvet::kCipherDes3 : kelvet::kCipherAes, wrapping,
                                                              vbl[i].value.bytes);
    if (key.size() != (des3 ? 24u : 32u)) return static_cast<int>(i + 1);
    *into = key;
  }
  return 0;
}

class Simulator {
 public:
  explicit Simulator(Settings s)
      : m_s(std::move(s)),
        m_datagrams(new std::atomic<std::uint64_t>[m_s.devices.size()]()),
        m_bytes(new std::atomic<std::uint64_t>[m_s.devices.size()]()) {}

  bool Open() {
    for (auto& d : m_s.devices) {
      d.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(d.address);
      sa.sin_port = htons(m_s.agentPort);
      if (d.fd < 0 || ::bind(d.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        std::cerr << "nbxsim: cannot bind " << snmp::entityToStr({d.address, m_s.agentPort, 0, 0}) << ':'
                  << m_s.agentPort << ": " << std::strerror(errno) << '\n';
        return false;
      }
    }
    return true;
  }

  // Each thread waits on the sockets of its share of the devices; a device is served by one thread
  // only, so its state needs no lock.
  void Run() {
    int threads = m_s.threads;
    if (threads <= 0) threads = static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    threads = std::max(1, std::min(threads, static_cast<int>(m_s.devices.size())));
    std::vector<int> polls;
    for (int t = 0; t < threads; ++t) {
      int ep = ::epoll_create1(EPOLL_CLOEXEC);
      if (ep < 0) {
        std::cerr << "nbxsim: epoll: " << std::strerror(errno) << '\n';
        for (int fd : polls) ::close(fd);
        return;
      }
      polls.push_back(ep);
    }
    for (size_t i = 0; i < m_s.devices.size(); ++i) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = &m_s.devices[i];
      ::epoll_ctl(polls[i % polls.size()], EPOLL_CTL_ADD, m_s.devices[i].fd, &ev);
    }
    std::cout << "nbxsim: " << m_s.devices.size() << " device(s) ready" << std::endl;
    std::vector<std::thread> workers;
    for (size_t t = 1; t < polls.size(); ++t) workers.emplace_back([this, ep = polls[t]] { Serve(ep); });
    Serve(polls[0]);
    for (auto& w : workers) w.join();
    for (int ep : polls) ::close(ep);
    for (auto& d : m_s.devices) ::close(d.fd);
  }

 private:
  void Serve(int ep) {
    epoll_event ready[64];
    while (!g_stop) {
      if (!m_s.stats.empty() && g_writeStats.exchange(false)) WriteStats();
      int n = ::epoll_wait(ep, ready, 64, 200);
      for (int i = 0; i < n; ++i)  // a few datagrams per device and turn, so that none starves the others
        for (int k = 0; k < 16 && Receive(*static_cast<Device*>(ready[i].data.ptr)); ++k) {
        }
    }
  }

  // Answers one waiting datagram; false when none was waiting.
  bool Receive(Device& d) {
    char buf[65536];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t len = ::recvfrom(d.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
    if (len < 0) return false;
    if (len == 0) return true;
    const std::size_t index = static_cast<std::size_t>(&d - m_s.devices.data());
    m_datagrams[index].fetch_add(1, std::memory_order_relaxed);
    m_bytes[index].fetch_add(static_cast<std::uint64_t>(len), std::memory_order_relaxed);
    snmp::Pdu pdu;
    std::string community;
    if (!snmp::decode(std::string(buf, static_cast<size_t>(len)), &pdu, &community)) return true;
    if (community != m_s.community) return true;  // as agents do: wrong community, no answer
    if (pdu.type != snmp::kPduGet && pdu.type != snmp::kPduSet && pdu.type != snmp::kPduGetNext) return true;
    if (d.silent || (d.silentSets && pdu.type == snmp::kPduSet)) return true;
    std::string answer = Handle(d, pdu);
    if (d.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d.delayMs));
    if (!answer.empty())
      ::sendto(d.fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    return true;
  }

  std::string Encode(snmp::Pdu& answer) {
    answer.type = snmp::kPduResponse;
    std::string out;
    snmp::encode(answer, m_s.community, &out);
    return out;
  }

  std::string Error(const snmp::Pdu& pdu, int status, int index) {
    snmp::Pdu a = pdu;
    a.errorStatus = status;
    a.errorIndex = index;
    return Encode(a);
  }

  std::string Handle(Device& d, const snmp::Pdu& pdu) {
    if (pdu.vbl.empty()) return Error(pdu, 5, 0);
    if (pdu.vbl.back().oid == kelvet::InstanceOid(secSeal)) return Secured(d, pdu);
    if (under(pdu.vbl[0], KELVET_ARC ".128.56")) return Cik(d, pdu);
    if (under(pdu.vbl[0], KELVET_ARC ".128.57")) return Register(d, pdu);
    bool sysdescrOnly = pdu.type == snmp::kPduGet && pdu.vbl.size() == 1 &&
                        snmp::oidToStr(pdu.vbl[0].oid) == oidOf(sysDescr);
    if (!d.plain && !sysdescrOnly) return Error(pdu, 5, 1);
    snmp::Pdu a = pdu;
    if (!Apply(d, pdu.type, &a.vbl, &a.errorStatus, &a.errorIndex)) return Encode(a);
    return Encode(a);
  }

  // GET reads the store, SET writes it; false with noSuchName for an unknown object.
  bool Apply(Device& d, int type, std::vector<snmp::VarBind>* vbl, int* status, int* index) {
    if (type == snmp::kPduSet) {
      static const std::string control = KELVET_ARC ".128.90.6.1.0", entry = KELVET_ARC ".128.90.6.5.1.2.";
      if (!Software(d, *vbl) || !Files(d, *vbl) || !DeleteTableRows(d, *vbl)) {
        *status = 5;
        *index = 1;
        return false;
      }
      for (const auto& vb : *vbl) {
        const std::string oid = snmp::oidToStr(vb.oid);
        if (oid == control && vb.value.number == 1)
          for (auto it = d.store.begin(); it != d.store.end();)
            it = it->first.rfind(entry, 0) == 0 ? d.store.erase(it) : std::next(it);
        d.store[oid] = vb.value;
      }
      return true;
    }
    for (size_t i = 0; i < vbl->size(); ++i) {
      if (TableValue(d, snmp::oidToStr((*vbl)[i].oid), &(*vbl)[i].value)) continue;
      auto it = d.store.find(snmp::oidToStr((*vbl)[i].oid));
      if (it == d.store.end()) {
        *status = 2;
        *index = static_cast<int>(i + 1);
        return false;
      }
      (*vbl)[i].value = it->second;
      RouteStatus(d, (*vbl)[i]);
    }
    return true;
  }

  // The software objects of a SET: the files fetched, the version applied. True when there are none.
  bool Software(Device& d, const std::vector<snmp::VarBind>& vbl) {
    const snmp::VarBind *server = nullptr, *files = nullptr, *action = nullptr;
    for (const auto& vb : vbl) {
      const std::string oid = snmp::oidToStr(vb.oid);
      if (oid == KELVET_ARC ".128.95.1.0") server = &vb;
      if (oid == KELVET_ARC ".128.95.2.0") files = &vb;
      if (oid == KELVET_ARC ".128.95.3.0") action = &vb;
    }
    if (!action) return true;
    const long what = action->value.number;
    if (what & 1) {
      if (!server || !files) return false;
      std::vector<std::string> lines;
      std::istringstream in(files->value.bytes);
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
      if (lines.empty()) return false;
      const std::string folder = lines.front();
      const std::string target = DeviceFolder(d);
      std::error_code ec;
      if (!target.empty()) std::filesystem::create_directories(target, ec);
      for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string bytes;
        if (lines[i].find('/') != std::string::npos || lines[i].find("..") != std::string::npos) return false;
        if (!TftpFetch(server->value.bytes, folder + "/" + lines[i], &bytes)) return false;
        if (!target.empty()) std::ofstream(target + "/" + lines[i], std::ios::binary) << bytes;
      }
      d.downloaded = folder;
    }
    if (what & 2) {
      if (d.downloaded.empty()) return false;
      snmp::Value v;
      v.syntax = snmp::kOctets;
      v.bytes = d.downloaded;
      d.store[KELVET_ARC ".128.1.0"] = v;
    }
    return true;
  }

  // A value of the device's tables: a count or a column of a row. False for another object.
  static bool TableValue(const Device& d, const std::string& oid, snmp::Value* v) {
    static const char* const kCounts[] = {".128.90.17.2.1.0", ".128.90.17.4.1.0", ".128.90.17.3.1.0"};
    static const char* const kColumns[] = {".128.90.17.2.2.1.", ".128.90.17.4.2.1.", ".128.90.17.3.2.1."};
    for (int t = 0; t < 3; ++t) {
      if (oid == std::string(KELVET_ARC) + kCounts[t]) {
        const auto n = static_cast<std::uint32_t>(d.tables[t].size());
        v->syntax = snmp::kOctets;
        v->bytes = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
        return true;
      }
      const std::string prefix = std::string(KELVET_ARC) + kColumns[t];
      if (oid.rfind(prefix, 0) != 0) continue;
      int column = 0, row = 0;
      if (std::sscanf(oid.c_str() + prefix.size(), "%d.%d", &column, &row) != 2 || row < 1 ||
          row > static_cast<int>(d.tables[t].size()) || column < 2 ||
          column - 2 >= static_cast<int>(d.tables[t][static_cast<std::size_t>(row - 1)].size()))
        return false;
      std::string value = d.tables[t][static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 2)];
      const bool date = t < 2 ? column == 7 || column == 8 : column == 5 || column == 6;
      if (date && d.shortDates) value.resize(8);
      if (!date) value += '\0';
      v->syntax = snmp::kOctets;
      v->bytes = value;
      return true;
    }
    return false;
  }

  // The delete objects of a SET remove their rows; false for an identifier the table does not hold.
  static bool DeleteTableRows(Device& d, const std::vector<snmp::VarBind>& vbl) {
    static const char* const kDeletes[] = {".128.90.17.1.4.0", ".128.90.17.1.8.0", ".128.90.17.1.5.0"};
    for (const auto& vb : vbl)
      for (int t = 0; t < 3; ++t) {
        if (snmp::oidToStr(vb.oid) != std::string(KELVET_ARC) + kDeletes[t]) continue;
        const std::string id = vb.value.bytes.substr(0, vb.value.bytes.find('\0'));
        auto& rows = d.tables[t];
        auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.back() == id; });
        if (it == rows.end()) return false;
        rows.erase(it);
      }
    return true;
  }

  // The folder a device's fetched files go to; empty when there is none.
  std::string DeviceFolder(const Device& d) const {
    std::string dir = m_s.softwareDir;
    if (dir.empty() && !m_s.record.empty())
      dir = std::filesystem::path(m_s.record).parent_path().string() + "/software";
    return dir.empty() ? std::string() : dir + "/" + snmp::entityToStr({d.address, 0, 0, 0});
  }

  // A file request of a SET: the file fetched and its digest checked. True when there is none.
  bool Files(Device& d, const std::vector<snmp::VarBind>& vbl) {
    static const char* const kAddresses[] = {".128.90.17.1.3.0", ".128.90.18.2.0", ".128.90.23.2.0"};
    static const char* const kNames[] = {".128.90.17.1.1.0", ".128.90.17.1.2.0", ".128.90.17.1.7.0",
                                         ".128.90.18.1.0", ".128.90.23.4.0"};
    static const char* const kDigests[] = {".128.90.17.1.6.0", ".128.90.18.3.0", ".128.90.23.3.0"};
    auto any = [&](const auto& suffixes) -> const snmp::VarBind* {
      for (const auto& vb : vbl)
        for (const char* suffix : suffixes)
          if (snmp::oidToStr(vb.oid) == std::string(KELVET_ARC) + suffix) return &vb;
      return nullptr;
    };
    const snmp::VarBind *address = any(kAddresses), *name = any(kNames), *digest = any(kDigests);
    if (!name) return true;
    const std::string& file = name->value.bytes;
    const bool configuration = snmp::oidToStr(name->oid) == KELVET_ARC ".128.90.18.1.0";
    auto holdConfiguration = [&](const std::string& current) {
      snmp::Value v;
      v.syntax = snmp::kOctets;
      v.bytes = current;
      d.store[KELVET_ARC ".128.90.18.4.0"] = v;
    };
    if (file == std::string(1, '\0')) {
      if (d.refuseDeletions) return false;
      if (configuration) holdConfiguration("");
      return true;
    }
    if (!address || address->value.bytes.size() != 4 || file.empty() || file.find('/') != std::string::npos ||
        file.find("..") != std::string::npos)
      return false;
    if (std::find(d.refusedFiles.begin(), d.refusedFiles.end(), file) != d.refusedFiles.end()) return false;
    in_addr a{};
    std::memcpy(&a.s_addr, address->value.bytes.data(), 4);
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    std::string bytes;
    if (!TftpFetch(std::string(dotted) + ":" + std::to_string(m_s.tftpPort), file, &bytes)) return false;
    if (digest) {
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      if (EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr) != 1 ||
          digest->value.bytes != std::string(reinterpret_cast<const char*>(md), n))
        return false;
    }
    if (configuration) holdConfiguration(file);
    const std::string nameOid = snmp::oidToStr(name->oid);
    if (nameOid == KELVET_ARC ".128.90.17.1.1.0") AddTableRow(d, 0, bytes);
    if (nameOid == KELVET_ARC ".128.90.17.1.7.0") AddTableRow(d, 1, bytes);
    if (nameOid == KELVET_ARC ".128.90.17.1.2.0") AddTableRow(d, 2, bytes);
    const std::string folder = DeviceFolder(d);
    if (!folder.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(folder + "/files", ec);
      std::ofstream(folder + "/files/" + file, std::ios::binary) << bytes;
    }
    return true;
  }

  // Reads one file from a TFTP server ("a.b.c.d:port") in octet mode.
  static bool TftpFetch(const std::string& server, const std::string& file, std::string* out) {
    const std::size_t colon = server.find(':');
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (colon == std::string::npos || inet_pton(AF_INET, server.substr(0, colon).c_str(), &to.sin_addr) != 1)
      return false;
    to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(server.c_str() + colon + 1)));
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string rrq = std::string("\0\1", 2) + file + '\0' + "octet" + '\0';
    bool ok = false;
    std::uint16_t expected = 1;
    sockaddr_in peer{};
    bool havePeer = false;
    std::string last = rrq;
    for (int tries = 0; tries < 5;) {
      const sockaddr_in& dest = havePeer ? peer : to;
      ::sendto(fd, last.data(), last.size(), 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest);
      char buf[4 + 512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) {
        ++tries;
        continue;
      }
      if (n < 4) break;
      const int op = (static_cast<unsigned char>(buf[0]) << 8) | static_cast<unsigned char>(buf[1]);
      const std::uint16_t block =
          static_cast<std::uint16_t>((static_cast<unsigned char>(buf[2]) << 8) | static_cast<unsigned char>(buf[3]));
      if (op != 3) break;  // an error packet, or anything else
      if (!havePeer) {
        peer = from;
        havePeer = true;
      }
      if (block == expected) {
        out->append(buf + 4, static_cast<std::size_t>(n - 4));
        ++expected;
      }
      last = std::string("\0\4", 2) + static_cast<char>(block >> 8) + static_cast<char>(block & 0xFF);
      if (block == static_cast<std::uint16_t>(expected - 1) && n < static_cast<ssize_t>(sizeof buf)) {
        ::sendto(fd, last.data(), last.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        ok = true;
        break;
      }
      tries = 0;
    }
    ::close(fd);
    return ok;
  }

  // A route entry read back: its fifth word is non-zero when the settings say it was not applied.
  static void RouteStatus(const Device& d, snmp::VarBind& vb) {
    static const std::string entry = KELVET_ARC ".128.90.6.5.1.2.";
    const std::string oid = snmp::oidToStr(vb.oid);
    if (oid.rfind(entry, 0) != 0) return;
    const int n = std::atoi(oid.c_str() + entry.size());
    if (std::find(d.routesNotApplied.begin(), d.routesNotApplied.end(), n) == d.routesNotApplied.end()) return;
    if (vb.value.bytes.size() < 20) vb.value.bytes.resize(20, '\0');
    vb.value.bytes[16] = 1;
  }

  // A refused secured request: genErr at the seal's position, the bindings without the seal.
  std::string Refuse(const snmp::Pdu& pdu) {
    snmp::Pdu a = pdu;
    a.vbl.pop_back();
    a.errorStatus = 5;
    a.errorIndex = static_cast<int>(pdu.vbl.size());
    return Encode(a);
  }

  std::string Secured(Device& d, const snmp::Pdu& pdu) {
    kelvet::OpenedRequest req = kelvet::OpenRequest(pdu, d.keys);
    const bool former = !req.ok && d.formerKeys && (req = kelvet::OpenRequest(pdu, *d.formerKeys)).ok;
    if (!req.ok) return Refuse(pdu);
    std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    if (req.seal.time < now - m_s.replayWindow || req.seal.time > now + m_s.replayWindow)
      return Refuse(pdu);
    while (!d.arrivals.empty() && d.arrivals.front().first < now - m_s.replayWindow) {
      d.seen.erase(d.arrivals.front().second);
      d.arrivals.pop_front();
    }
    std::vector<snmp::VarBind> sealedPart(pdu.vbl.begin(), pdu.vbl.end() - 1);
    auto seen = d.seen.find(req.seal.nonce);
    if (seen != d.seen.end()) {
      if (seen->second.sealed != req.sealed) return Refuse(pdu);
      // A retransmission: the same answer again, with the request id of this copy.
      snmp::Pdu again;
      if (snmp::decode(seen->second.answer, &again, nullptr)) {
        again.requestId = pdu.requestId;
        return Encode(again);
      }
      return {};
    }
    if (former) return Refuse(pdu);
    snmp::Pdu a;
    a.requestId = pdu.requestId;
    a.vbl = pdu.type == snmp::kPduSet ? sealedPart : req.bindings;
    std::vector<snmp::VarBind> values = req.bindings;
    kelvet::DeviceKeys next = d.keys;
    if (pdu.type == snmp::kPduSet && (a.errorIndex = newBaseKeys(d.keys, values, &next)) != 0) {
      a.errorStatus = 3;  // badValue: nothing applied
    } else if (!Apply(d, pdu.type, &values, &a.errorStatus, &a.errorIndex)) {
      a.vbl = sealedPart;
    } else if (pdu.type != snmp::kPduSet) {
      a.vbl = values;
    }
    if (!m_s.record.empty()) Record(d, pdu.type, req.bindings, a.errorStatus == 0);
    if (!m_s.classes.empty() && pdu.type == snmp::kPduSet && a.errorStatus == 0) Classes(d, req.bindings);
    kelvet::SealAnswer(&a, req);
    std::string out = Encode(a);
    d.seen[req.seal.nonce] = {std::move(req.sealed), out, now};
    d.arrivals.emplace_back(now, req.seal.nonce);
    if (a.errorStatus == 0 && (next.des3 != d.keys.des3 || next.kbc != d.keys.kbc || next.kbi != d.keys.kbi)) {
      d.formerKeys = d.keys;
      d.keys = next;
    }
    return out;
  }

  // The first two rounds of a CIK or Register exchange: the console's A1 set, then the get of A2,
  // the serial and their seal under `key`. Nothing for the exchange's last round.
  template <class Oid>
  std::optional<std::string> AleaRound(Device& d, const snmp::Pdu& pdu, Exchange& x, const std::string& key,
                                       const char* label, const Oid& alea1, const Oid& alea2, const Oid& serial,
                                       const Oid& seal) {
    if (pdu.type == snmp::kPduSet && find(pdu.vbl, alea1)) {
      x.a1 = find(pdu.vbl, alea1)->value.bytes;
      x.a2 = kelvet::soft::Random(16);
      snmp::Pdu a = pdu;
      return Encode(a);
    }
    if (pdu.type != snmp::kPduGet) return std::nullopt;
    if (x.a2.empty()) return Error(pdu, 5, 1);
    snmp::Pdu a = pdu;
    for (auto& vb : a.vbl) {
      std::string oid = snmp::oidToStr(vb.oid);
      vb.value.syntax = snmp::kOctets;
      if (oid == oidOf(alea2))
        vb.value.bytes = x.a2;
      else if (oid == oidOf(serial))
        vb.value.bytes = d.serial;
      else if (oid == oidOf(seal))
        vb.value.bytes = HmacSha256(key, label + x.a1 + x.a2 + d.serial);
      else
        return Error(pdu, 2, 1);
    }
    return Encode(a);
  }

  std::string Cik(Device& d, const snmp::Pdu& pdu) {
    if (d.kauthcli.empty()) return Error(pdu, 5, 1);
    if (auto answer = AleaRound(d, pdu, d.cik, d.kauthcli, "CIK1", cikAlea1, cikAlea2, cikSerialNumber, cikGetAlea2Seal))
      return *answer;
    const auto *nbx = find(pdu.vbl, cikKdNBX), *kd = find(pdu.vbl, cikKdCIK), *date = find(pdu.vbl, cikDate),
               *hour = find(pdu.vbl, cikHour), *seal = find(pdu.vbl, cikSetCikSeal);
    if (!nbx || !kd || !date || !hour || !seal || d.cik.a2.empty() || !d.krsatcik) return Error(pdu, 5, 1);
    const Exchange x = d.cik;
    d.cik = {};  // A2 serves one exchange
    std::string proof = HmacSha256(d.kauthcli, "NBX" + x.a2).substr(0, 16);
    std::string signedBytes = "CIK2" + x.a1 + x.a2 + d.serial + nbx->value.bytes + kd->value.bytes +
                              date->value.bytes + hour->value.bytes;
    if (!kelvet::soft::Equal(proof, nbx->value.bytes) || !verifyRsa(d.krsatcik.get(), signedBytes, seal->value.bytes))
      return Error(pdu, 5, 1);
    std::string t = HmacSha256(d.kauthcli, "CIKT" + x.a1 + x.a2);
    std::string kdcik = kelvet::soft::CbcDecrypt(kelvet::kCipherAes, t, std::string(16, '\0'), kd->value.bytes);
    kelvet::soft::Wipe(&t);
    if (kdcik.size() != 32) return Error(pdu, 5, 1);
    d.kdcik = kdcik;
    snmp::Value v;
    v.syntax = snmp::kOctets;
    v.bytes = date->value.bytes + hour->value.bytes;
    d.store[KELVET_ARC ".128.56.10.0"] = v;  // when the CIK was installed
    snmp::Pdu a = pdu;
    return Encode(a);
  }

  std::string Register(Device& d, const snmp::Pdu& pdu) {
    if (d.kmastca.empty() || d.kmastcc.empty()) return Error(pdu, 5, 1);
    if (auto answer = AleaRound(d, pdu, d.reg, d.kmastca, "REG1", RegisterAlea1, RegisterAlea2, RegisterSerialNumber,
                                RegisterGetAlea2Seal))
      return *answer;
    const auto *kbc = find(pdu.vbl, RegisterKbc), *kbi = find(pdu.vbl, RegisterKbi), *date = find(pdu.vbl, RegisterDate),
               *hour = find(pdu.vbl, RegisterHour), *seal = find(pdu.vbl, RegisterSetKbcKbiSeal),
               *kipsc = find(pdu.vbl, RegisterKipsc), *kipsi = find(pdu.vbl, RegisterKipsi);
    if (!kbc || !kbi || !date || !hour || !seal || d.reg.a2.empty()) return Error(pdu, 5, 1);
    const Exchange x = d.reg;
    d.reg = {};
    std::string sealed = "REG2" + x.a1 + x.a2 + d.serial + kbc->value.bytes + kbi->value.bytes + date->value.bytes +
                         hour->value.bytes + (kipsc ? kipsc->value.bytes : "") + (kipsi ? kipsi->value.bytes : "");
    if (!kelvet::soft::Equal(HmacSha256(d.kmastca, sealed), seal->value.bytes)) return Error(pdu, 5, 1);
    std::string newKbc = kelvet::soft::Unwrap(kelvet::kCipherAes, d.kmastcc, kbc->value.bytes);
    std::string newKbi = kelvet::soft::Unwrap(kelvet::kCipherAes, d.kmastcc, kbi->value.bytes);
    if (newKbc.size() != 32 || newKbi.size() != 32) return Error(pdu, 5, 1);
    d.keys.kbc = newKbc;
    d.keys.kbi = newKbi;
    if (kipsc) d.kipsc = kelvet::soft::Unwrap(kelvet::kCipherAes, d.kmastcc, kipsc->value.bytes);
    if (kipsi) d.kipsi = kelvet::soft::Unwrap(kelvet::kCipherAes, d.kmastcc, kipsi->value.bytes);
    snmp::Pdu a = pdu;
    return Encode(a);
  }

  void Record(Device& d, int type, const std::vector<snmp::VarBind>& vbl, bool accepted) {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    if (type == snmp::kPduGet) {
      for (const auto& vb : vbl)
        if (snmp::oidToStr(vb.oid) == KELVET_ARC ".128.1.0") d.received.clear();
      if (!m_s.recordGets) return;
      d.received.insert(d.received.end(), vbl.begin(), vbl.end());
      WriteRecord();
      return;
    }
    if (type != snmp::kPduSet || !accepted) return;
    d.received.insert(d.received.end(), vbl.begin(), vbl.end());
    WriteRecord();
  }

  void WriteStats() {
    const std::string tmp = m_s.stats + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      for (std::size_t i = 0; i < m_s.devices.size(); ++i)
        out << snmp::entityToStr({m_s.devices[i].address, 0, 0, 0}) << ' ' << m_datagrams[i].load() << ' '
            << m_bytes[i].load() << '\n';
    }
    std::rename(tmp.c_str(), m_s.stats.c_str());
  }

  void WriteRecord() {
    static const char digits[] = "0123456789abcdef";
    std::string tmp = m_s.record + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      for (const auto& dev : m_s.devices)
        for (const auto& vb : dev.received) {
          std::string bytes = vb.value.bytes;
          if (vb.value.syntax == snmp::kInt32) {
            std::uint32_t n = static_cast<std::uint32_t>(vb.value.number);
            bytes.clear();
            for (int i = 0; i < 4; ++i) bytes += static_cast<char>((n >> (8 * i)) & 0xFF);
          }
          std::string hex;
          for (unsigned char c : bytes) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
          }
          out << snmp::entityToStr({dev.address, 0, 0, 0}) << ' ' << snmp::oidToStr(vb.oid) << ' ' << vb.value.syntax
              << ' ' << (hex.empty() ? "-" : hex) << '\n';
        }
    }
    std::rename(tmp.c_str(), m_s.record.c_str());
  }

  // The front-end class table: reset, then classes added or replaced by their address.
  void Classes(Device& d, const std::vector<snmp::VarBind>& vbl) {
    static const std::string reset = KELVET_ARC ".128.68.4.0", add = KELVET_ARC ".128.68.2.0";
    bool changed = false;
    for (const auto& vb : vbl) {
      const std::string oid = snmp::oidToStr(vb.oid);
      if (oid == reset && vb.value.number == 2) {
        d.classes.clear();
        changed = true;
      } else if (oid == add && vb.value.bytes.size() == 368) {
        const auto* b = reinterpret_cast<const unsigned char*>(vb.value.bytes.data()) + 4;
        const std::uint32_t address = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                                      std::uint32_t(b[3]) << 24;
        d.classes[address] = vb.value.bytes;
        changed = true;
      }
    }
    if (!changed) return;
    static const char digits[] = "0123456789abcdef";
    std::lock_guard<std::mutex> lock(m_recordMutex);
    std::string tmp = m_s.classes + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      for (const auto& dev : m_s.devices)
        for (const auto& [address, record] : dev.classes) {
          std::string hex;
          for (unsigned char c : record) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
          }
          char dotted[16];
          std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255,
                        (address >> 8) & 255, address & 255);
          out << snmp::entityToStr({dev.address, 0, 0, 0}) << ' ' << dotted << ' ' << hex << '\n';
        }
    }
    std::rename(tmp.c_str(), m_s.classes.c_str());
  }

  Settings m_s;
  // The request datagrams and their bytes each device received (stats), by the device's index.
  std::unique_ptr<std::atomic<std::uint64_t>[]> m_datagrams, m_bytes;
  std::mutex m_recordMutex;  // the devices' received lists and the record file, across serving threads
};

int sendTrap(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: nbxsim trap <from address> <to host:port> <specific> [text] [community]\n";
    return 2;
  }
  snmp::Entity from, to;
  if (!snmp::strToEntity(argv[2], &from, 0) || !snmp::strToEntity(argv[3], &to, 162)) {
    std::cerr << "nbxsim: bad address\n";
    return 2;
  }
  snmp::TrapV1 trap;
  trap.enterprise = {1, 3, 6, 1, 4, 1, kDeviceEnterprise};
  trap.agentAddress = from.address;
  trap.genericTrap = 6;
  trap.specificTrap = std::atoi(argv[4]);
  trap.timeStamp = 100;
  if (argc > 5) trap.vbl.push_back(octets(KELVET_ARC ".1.1.0", argv[5]));
  std::string community = argc > 6 ? argv[6] : "public";
  snmp::startup(nullptr);
  std::string bytes;
  bool ok = snmp::encodeTrapV1(trap, community, &bytes);
  snmp::cleanup();
  if (!ok) return 1;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(from.address);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    std::cerr << "nbxsim: cannot bind " << argv[2] << '\n';
    return 1;
  }
  sa.sin_addr.s_addr = htonl(to.address);
  sa.sin_port = htons(to.port);
  ssize_t n = ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::close(fd);
  return n == static_cast<ssize_t>(bytes.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "trap") return sendTrap(argc, argv);
  if (argc != 3 || std::string(argv[1]) != "run") {
    std::cerr << "usage: nbxsim run <settings file>\n"
                 "       nbxsim trap <from address> <to host:port> <specific> [text] [community]\n";
    return 2;
  }
  Settings s;
  std::string error;
  if (!loadSettings(argv[2], &s, &error)) {
    std::cerr << "nbxsim: " << error << '\n';
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  struct sigaction stats {};
  stats.sa_handler = onStatsSignal;
  sigaction(SIGUSR1, &stats, nullptr);
  snmp::startup(nullptr);
  int rc = 0;
  {
    Simulator sim(std::move(s));
    if (sim.Open())
      sim.Run();
    else
      rc = 1;
  }
  snmp::cleanup();
  return rc;
}
