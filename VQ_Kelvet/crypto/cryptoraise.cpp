/*
 * Turns an error text and a PKCS#11 return code into a record of the report library and, for
 * errors, into a C++ exception. Raise and Trace share one writer; they differ in severity and in
 * whether an exception object goes along with the record.
 */
#include "cryptoraise.h"

#include <ostream>

#include "dravit/dravit.h"
#include "platform/base/format.h"

namespace kelvet::crypto {
namespace {

void Write(int severity, const std::string& text, CK_RV rv, const char* file, int line, CDravitException* ex) {
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, "Kelvet", severity, reinterpret_cast<const void*>(&Raise), file, line, nullptr, nullptr,
                      &streams, ex);
  // The list ends with a null pointer and may itself be null, in which case nothing is written.
  for (std::ostream** s = streams; s && *s; ++s) {
    **s << text;
    if (rv != CKR_OK) **s << " (CK_RV 0x" << std::hex << rv << std::dec << ")";
  }
  Dravit__RecordEnd(0, streams);
}

}  // namespace

void Raise(const std::string& text, CK_RV rv, const char* file, int line) {
  CDravitException ex;
  Write(DRAVIT_ERROR, text, rv, file, line, &ex);
  // The report library throws; should the record not be admitted anywhere, throw it here.
  std::string t = text;
  if (rv != CKR_OK) t += nbx::format(" (CK_RV 0x%lx)", static_cast<unsigned long>(rv));
  throw CDravitException(t);
}

void Trace(const std::string& text, CK_RV rv, const char* file, int line) {
  Write(DRAVIT_DEBUG, text, rv, file, line, nullptr);
}

}  // namespace kelvet::crypto
