/*
 * Gives report codes a readable name, exception packs a one-line text, and raised errors a path
 * through the Dravit record calls that ends in an exception.
 */
#include "kelvet/report.h"

#include <ostream>
#include <sstream>

#include "dravit/dravit.h"

const char* ReportCodeName(int code) {
  switch (code) {
    case NotYet: return "NotYet";
    case Success: return "Success";
    case FailParameter: return "FailParameter";
    case FailCrypto: return "FailCrypto";
    case FailSnmp: return "FailSnmp";
    case FailDevice: return "FailDevice";
    case FailTimeout: return "FailTimeout";
    case FailMemory: return "FailMemory";
    case FailSystem: return "FailSystem";
    case FailMistake: return "FailMistake";
    case FailSignature: return "FailSignature";
    case FailBusy: return "FailBusy";
    case FailAborted: return "FailAborted";
    case FailOther: return "FailOther";
    default: return "Unknown";
  }
}

// Null pointers become empty text here, so printing the pack never has to handle null.
CExceptionPack::CExceptionPack(const char* file, const char* built, int line, EReportCode code)
    : m_file(file ? file : ""), m_built(built ? built : ""), m_line(line), m_code(code) {}

std::string CExceptionPack::Text() const {
  std::ostringstream os;
  os << *this;
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const CExceptionPack& e) {
  // The number follows the name, so a code that maps to "Unknown" can still be told apart.
  return os << "File: " << e.File() << " Line: " << e.Line() << " Compiled: " << e.Built()
            << " Code: " << ReportCodeName(e.Code()) << " (" << static_cast<int>(e.Code()) << ")";
}

void Kelvet_Raise(const char* file, int line, const std::string& text) {
  CDravitException ex;
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, "Kelvet", DRAVIT_ERROR, reinterpret_cast<const void*>(&Kelvet_Raise), file, line,
                      nullptr, __DATE__ " " __TIME__, &streams, &ex);
  // The streams form an array closed by a null pointer. If no array was given, the text goes
  // nowhere, but the record is still ended so that the exception is raised.
  for (std::ostream** s = streams; s && *s; ++s) **s << text;
  Dravit__RecordEnd(0, streams);
  throw ex;  // not reached: the record end throws
}

void Kelvet_RaiseMemory(const char* file, int line) { Kelvet_Raise(file, line, "Can't allocate memory"); }
