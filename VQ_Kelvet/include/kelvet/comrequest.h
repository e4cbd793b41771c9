#pragma once
// The secured requests of the layer, their exchange contexts and responses, and the layer's
// start-up. A request is built by its caller, filled with objects and flushed: Flush ciphers and
// seals it (PROTOCOL.md) and hands it to the communication thread, which owns the hidden window
// "NbxSecurComWindow". The thread takes a new exchange as message 1124 (wParam: its context slot);
// SNMP notifications of slot i arrive as 1224 + i. When the exchange ends, the request's report
// message is posted to its report window with wParam = the slot and lParam = the cookie; a
// CComResponse built from that wParam takes the context over and frees it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvet/buffer.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/report.h"
#include "kelvet/snmpmibobject.h"
#include "kelvet/winapi.h"

constexpr int kComContextCount = 1700;
constexpr unsigned WM_USER_REQUEST = nbx::win::WM_USER + 100;  // 1124
constexpr unsigned WM_USER_SNMP = nbx::win::WM_USER + 200;     // 1224 + slot

// Option flags of a request.
enum : unsigned { ComOptionPolling = 0x2, ComOptionHalvex = 0x4 };

class CComContextBase;
class CComContextCIK;
class CComContextRegister;

class KELVET_API CComRequestBase {
 public:
  virtual ~CComRequestBase();
  void SetReportWindow(nbx::win::HWND window) { m_reportWindow = window; }
  void SetReportBack(nbx::win::LPARAM cookie) { m_cookie = cookie; }
  // Hands the request to the communication thread; raises CDravitException when it cannot.
  virtual void Flush() = 0;

  int m_slot;
  int m_pduType;
  std::string m_target;
  EKeyProfileEnvironment m_environment;
  int m_timeout;  // seconds
  int m_retries;
  nbx::win::HWND m_reportWindow;
  unsigned m_reportMessage;
  nbx::win::LPARAM m_cookie;
  unsigned m_options;

 protected:
  CComRequestBase(int slot, int pduType, const char* target, EKeyProfileEnvironment environment, int timeout,
                  int retries, nbx::win::HWND reportWindow, unsigned reportMessage, nbx::win::LPARAM cookie,
                  unsigned options);
  void FillContext(CComContextBase& context) const;
};

// A DES3-secured request (the device's base key, key profile 3).
class KELVET_API CComRequest : public CComRequestBase {
 public:
  CComRequest(int slot, int pduType, const char* target, EKeyProfileEnvironment environment, int timeout,
              int retries, const CCryptoKey& baseKey, nbx::win::HWND reportWindow, unsigned reportMessage,
              nbx::win::LPARAM cookie, unsigned options);
  ~CComRequest() override;
  CComRequest& operator<<(const CSnmpMibObject& object);
  void Flush() override;
  const std::vector<CSnmpMibObject>& Objects() const { return m_objects; }

 protected:
  std::vector<CSnmpMibObject> m_objects;
  CCryptoKey m_key1, m_key2;
  bool m_aes = false;
};

// An AES-secured request: the cipher base key (profile 18) and the integrity key (17; 42 with
// option flag 4).
class KELVET_API CComRequestAES : public CComRequest {
 public:
  CComRequestAES(int slot, int pduType, const char* target, EKeyProfileEnvironment environment, int timeout,
                 int retries, const CCryptoKey& cipherKey, const CCryptoKey& integrityKey,
                 nbx::win::HWND reportWindow, unsigned reportMessage, nbx::win::LPARAM cookie, unsigned options);
  ~CComRequestAES() override;
};

// Reads the device's system description (plain SNMP).
class KELVET_API CComRequestGetSysdescr : public CComRequestBase {
 public:
  CComRequestGetSysdescr(int slot, int pduType, const char* target, EKeyProfileEnvironment environment,
                         int timeout, int retries, nbx::win::HWND reportWindow, unsigned reportMessage,
                         nbx::win::LPARAM cookie);
  void Flush() override;
};

using ComCikCallback = int (*)(CComContextCIK*);
using ComRegisterCallback = int (*)(CComContextRegister*);

// The CIK exchange (keys: KRSATCIK private, KAUTHCLI, KDCIKMAS).
class KELVET_API CComRequestCIK : public CComRequestBase {
 public:
  CComRequestCIK(int slot, int pduType, const char* target, EKeyProfileEnvironment environment, int timeout,
                 int retries, const CCryptoKey& krsatcik, const CCryptoKey& kauthcli, const CCryptoKey& kdcikmas,
                 nbx::win::HWND reportWindow, unsigned reportMessage, nbx::win::LPARAM cookie,
                 ComCikCallback callback, const CBuffer& payload, unsigned options);
  void Flush() override;

 private:
  CCryptoKey m_keys[3];
  ComCikCallback m_callback;
  CBuffer m_payload;
};

// The Register exchange (keys: new Kbc, new Kbi, KMASTCA, KMASTCC).
class KELVET_API CComRequestRegister : public CComRequestBase {
 public:
  CComRequestRegister(int slot, int pduType, const char* target, EKeyProfileEnvironment environment, int timeout,
                      int retries, const CCryptoKey& kbc, const CCryptoKey& kbi, const CCryptoKey& kmastca,
                      const CCryptoKey& kmastcc, nbx::win::HWND reportWindow, unsigned reportMessage,
                      nbx::win::LPARAM cookie, ComRegisterCallback callback, const CBuffer& payload,
                      unsigned options);
  void Flush() override;

 private:
  CCryptoKey m_keys[4];
  ComRegisterCallback m_callback;
  CBuffer m_payload;
};

// What an exchange's context holds; the callbacks see the CIK and Register forms.
class KELVET_API CComContextBase {
 public:
  CComContextBase();
  virtual ~CComContextBase();
  int m_slot = -1;
  EComState m_state = ComFree;
  EReportCode m_code = NotYet;
  std::string m_text;  // diagnostic text of a failure
  int m_pduType = SNMP_PDU_GET;
  std::string m_target;
  int m_timeout = 0;
  int m_retries = 0;
  nbx::win::HWND m_reportWindow = nullptr;
  unsigned m_reportMessage = 0;
  nbx::win::LPARAM m_cookie = 0;
  unsigned m_options = 0;
  std::vector<CSnmpMibObject> m_answer;  // in request order

  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

class KELVET_API CComContextCIK : public CComContextBase {
 public:
  ~CComContextCIK() override;
  CBuffer m_serial;  // as the device sent it, no terminator
  CBuffer m_date;    // six characters, filled by the callback
  CBuffer m_hour;
};

class KELVET_API CComContextRegister : public CComContextCIK {
 public:
  ~CComContextRegister() override;
  CCryptoKey m_kipsc;  // administration-flow cipher key, 0: none
  CCryptoKey m_kipsi;  // administration-flow integrity key, 0: none
};

class KELVET_API CComResponse {
 public:
  explicit CComResponse(nbx::win::WPARAM slot);
  ~CComResponse();
  CComResponse(const CComResponse&) = delete;
  CComResponse& operator=(const CComResponse&) = delete;

  EReportCode ReportCode() const;
  int Count() const;
  // The next object of the answer, in request order; an empty object past the end.
  CComResponse& operator>>(CSnmpMibObject& object);
  const std::string& Text() const;
  unsigned ReportMessage() const;
  nbx::win::LPARAM Cookie() const;
  int Timeout() const;
  int Retries() const;
  CBuffer Serial() const;  // the serial a CIK or Register exchange received

 private:
  std::unique_ptr<CComContextBase> m_context;
  std::size_t m_next = 0;
};

// Marks every running exchange with code 12 and reports it at once; answered ones stay as they are.
KELVET_API void ComOperationCancel();

// The layer's start-up: keeps the names and settings keys, opens the layer's log and the card (the
// PKCS#11 context and the card service). FALSE when no card library could be loaded.
KELVET_API int ComInit(int, int, const char* maker, const char* product, const char* logFile, const char* oldLogFile,
                       const char* logKey, const char* snmpKey, const void* displayExtensions, const char* pkcs11Library,
                       int language);
KELVET_API void ComClose();
// Simulation: (communications, cryptography). The first non-zero simulates both; the second alone
// only the cryptography; 0, 0 returns to real operation.
KELVET_API void ComDemoInit(int communications, int cryptography);
// Starts the communication thread and its hidden window once per run.
KELVET_API void ComCreateWindow();
// Reads a machine setting's bytes; empty when missing.
KELVET_API CBuffer RegistryGetValue(const char* keyPath, const char* valueName);

// Simulated cryptography: the value a key handle stands for (tests and the demo).
KELVET_API void ComDemoSetKey(const CCryptoKey& key, const CBuffer& value);
