#pragma once
// Result codes, PDU types and communication states of the secured layer, its exception, and the
// helpers that raise the report library's exception.
#include <iosfwd>
#include <string>

#include "kelvet/buffer.h"

enum EReportCode : int {
  NotYet = 0,          // the exchange is still running
  Success = 1,
  FailParameter = 2,   // a request built with a wrong parameter
  FailCrypto = 3,      // a card operation failed
  FailSnmp = 4,        // the SNMP layer failed, or the device answered an error status
  FailDevice = 5,      // the device refused the request (unsealed error answer)
  FailTimeout = 6,
  FailMemory = 7,
  FailSystem = 8,
  FailMistake = 9,     // bad use
  FailSignature = 10,  // "Bad signature"
  FailBusy = 11,       // every exchange context is in use
  FailAborted = 12,
  FailOther = 13,
};
KELVET_API const char* ReportCodeName(int code);

enum ESnmpPduType : int {
  SNMP_PDU_GET = 0xA0,
  SNMP_PDU_GETNEXT = 0xA1,
  SNMP_PDU_RESPONSE = 0xA2,
  SNMP_PDU_SET = 0xA3,
  SNMP_PDU_TRAP = 0xA7,
};

enum EComState : int {
  ComFree = 0,     // the context slot is free
  ComQueued,       // flushed, waiting for the communication thread
  ComRunning,      // a PDU is out, waiting for its answer
  ComCallback,     // the exchange's callback runs
  ComDone,         // ended; the report message was posted (or its window is gone)
};

// The transport's exception: where it was raised and the report code.
class KELVET_API CExceptionPack {
 public:
  CExceptionPack(const char* file, const char* built, int line, EReportCode code);
  const std::string& File() const { return m_file; }
  const std::string& Built() const { return m_built; }
  int Line() const { return m_line; }
  EReportCode Code() const { return m_code; }
  std::string Text() const;

 private:
  std::string m_file, m_built;
  int m_line;
  EReportCode m_code;
};
KELVET_API std::ostream& operator<<(std::ostream& os, const CExceptionPack& e);

#define KELVET_THROW_PACK(code) throw CExceptionPack(__FILE__, __DATE__ " " __TIME__, __LINE__, (code))

// Raises CDravitException with an error record of the "Kelvet" scope holding `text`.
[[noreturn]] KELVET_API void Kelvet_Raise(const char* file, int line, const std::string& text);
#define COM_RAISE(text) Kelvet_Raise(__FILE__, __LINE__, (text))
