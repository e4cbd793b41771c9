/*
 * Defines the SNMP objects this program uses, maps their instance OIDs back to names, and
 * implements an object that pairs an OID and syntax with a value. A profile holds the OID without
 * an instance, while the name table is keyed with ".0" appended. An object therefore finds its
 * name only if its OID includes that suffix; otherwise the OID itself serves as its name.
 */
#include "kelvet/snmpmibobject.h"

#include <cstring>
#include <map>

// The arc and the suffix are joined as adjacent string literals, so both must be literals.
#define KELVET_OBJECT(name, suffix) const SSnmpMibObjectProfile name = {KELVET_ARC suffix, SNMP_SYNTAX_OCTETS}

KELVET_OBJECT(secSeal, ".128.1");
// This one belongs to the standard system group, outside the arc used by the macro, so its OID is
// written in full.
const SSnmpMibObjectProfile sysDescr = {"1.3.6.1.2.1.1.1", SNMP_SYNTAX_OCTETS};
KELVET_OBJECT(cikAlea1, ".128.56.1");
KELVET_OBJECT(cikAlea2, ".128.56.2");
KELVET_OBJECT(cikKdNBX, ".128.56.3");
KELVET_OBJECT(cikSerialNumber, ".128.56.4");
KELVET_OBJECT(cikGetAlea2Seal, ".128.56.5");
KELVET_OBJECT(cikKdCIK, ".128.56.6");
KELVET_OBJECT(cikDate, ".128.56.7");
KELVET_OBJECT(cikHour, ".128.56.8");
KELVET_OBJECT(cikSetCikSeal, ".128.56.9");
KELVET_OBJECT(RegisterAlea1, ".128.57.1");
KELVET_OBJECT(RegisterAlea2, ".128.57.2");
KELVET_OBJECT(RegisterSerialNumber, ".128.57.3");
KELVET_OBJECT(RegisterGetAlea2Seal, ".128.57.4");
KELVET_OBJECT(RegisterKbc, ".128.57.5");
KELVET_OBJECT(RegisterKbi, ".128.57.6");
KELVET_OBJECT(RegisterDate, ".128.57.7");
KELVET_OBJECT(RegisterHour, ".128.57.8");
KELVET_OBJECT(RegisterSetKbcKbiSeal, ".128.57.9");
KELVET_OBJECT(RegisterKipsc, ".128.57.10");
KELVET_OBJECT(RegisterKipsi, ".128.57.11");

// Returns null for an OID not in the table. "1.3.6.1.2.1.1.1.0" gives "sysDescr", but the same OID
// without the last ".0" gives null. The returned names are literals and stay valid for the whole
// run.
const char* SnmpObjectName(const std::string& oid) {
  // Built once, on the first call; the language makes this initialization safe across threads. A
  // new profile needs its own add line here to be found by name.
  static const std::map<std::string, const char*> table = [] {
    std::map<std::string, const char*> t;
    auto add = [&t](const SSnmpMibObjectProfile& p, const char* n) { t[std::string(p.oid) + ".0"] = n; };
    add(secSeal, "secSeal");
    add(sysDescr, "sysDescr");
    add(cikAlea1, "cikAlea1");
    add(cikAlea2, "cikAlea2");
    add(cikKdNBX, "cikKdNBX");
    add(cikSerialNumber, "cikSerialNumber");
    add(cikGetAlea2Seal, "cikGetAlea2Seal");
    add(cikKdCIK, "cikKdCIK");
    add(cikDate, "cikDate");
    add(cikHour, "cikHour");
    add(cikSetCikSeal, "cikSetCikSeal");
    add(RegisterAlea1, "RegisterAlea1");
    add(RegisterAlea2, "RegisterAlea2");
    add(RegisterSerialNumber, "RegisterSerialNumber");
    add(RegisterGetAlea2Seal, "RegisterGetAlea2Seal");
    add(RegisterKbc, "RegisterKbc");
    add(RegisterKbi, "RegisterKbi");
    add(RegisterDate, "RegisterDate");
    add(RegisterHour, "RegisterHour");
    add(RegisterSetKbcKbiSeal, "RegisterSetKbcKbiSeal");
    add(RegisterKipsc, "RegisterKipsc");
    add(RegisterKipsi, "RegisterKipsi");
    return t;
  }();
  auto it = table.find(oid);
  return it == table.end() ? nullptr : it->second;
}

CSnmpMibObject::CSnmpMibObject() = default;

CSnmpMibObject::CSnmpMibObject(const SSnmpMibObjectProfile& profile, const char* suffix)
    : m_oid(profile.oid), m_syntax(profile.syntax) {
  // A null suffix leaves the profile's OID unchanged.
  if (suffix) m_oid += suffix;
}

CSnmpMibObject::CSnmpMibObject(const std::string& oid, int syntax) : m_oid(oid), m_syntax(syntax) {}

CSnmpMibObject& CSnmpMibObject::operator=(const CBuffer& value) {
  if (m_syntax == SNMP_SYNTAX_INT || m_syntax == SNMP_SYNTAX_IPADDR) {
    // Exactly four bytes; a shorter buffer is completed with zero bytes, a longer one cut.
    CBuffer four(nullptr, 4, 0);
    // Bytes 01 02 become 01 02 00 00, and a six-byte value keeps its first four.
    std::memcpy(four.Data(), value.Data(), value.Size() < 4 ? value.Size() : 4);
    m_value = four;
  } else {
    m_value = value;
  }
  // Set for an empty buffer too, so an empty value still counts as assigned.
  m_hasValue = true;
  return *this;
}

std::string CSnmpMibObject::Name() const {
  const char* n = SnmpObjectName(m_oid);
  return n ? n : m_oid;
}
