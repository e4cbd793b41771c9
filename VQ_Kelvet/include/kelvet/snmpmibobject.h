#pragma once
// SNMP objects as the payload of secured requests: a static object profile (OID text, syntax), an
// object with its value bytes, and the device objects of the CIK and Register exchanges.
#include <string>
#include <utility>

#include "kelvet/buffer.h"

// The devices' private enterprise number: device objects lie under 1.3.6.1.4.1.<this>.
constexpr unsigned kDeviceEnterprise = 61234;
#define KELVET_ARC "1.3.6.1.4.1.61234"

// Syntaxes of device objects.
enum : int { SNMP_SYNTAX_INT = 2, SNMP_SYNTAX_OCTETS = 4, SNMP_SYNTAX_NULL = 5, SNMP_SYNTAX_OID = 6,
             SNMP_SYNTAX_IPADDR = 64 };

struct SSnmpMibObjectProfile {
  const char* oid;  // dotted, without instance suffix
  int syntax;       // 2 INTEGER, 4 OCTET STRING, 64 IpAddress
};

class KELVET_API CSnmpMibObject {
 public:
  CSnmpMibObject();  // an empty object that receives an answer
  // OID = the profile's text followed by the suffix (".3"); the value is empty.
  explicit CSnmpMibObject(const SSnmpMibObjectProfile& profile, const char* suffix = nullptr);
  CSnmpMibObject(const std::string& oid, int syntax);

  // Sets the value bytes: INTEGER from a 32-bit integer's 4 bytes (memory order), IpAddress from 4
  // bytes in network order, OCTET STRING as given.
  CSnmpMibObject& operator=(const CBuffer& value);

  const std::string& Oid() const { return m_oid; }
  int Syntax() const { return m_syntax; }
  const CBuffer& Value() const { return m_value; }
  CBuffer& Value() { return m_value; }
  const unsigned char* Data() const { return m_value.Data(); }
  std::size_t Size() const { return m_value.Size(); }
  bool HasValue() const { return m_hasValue; }
  // The object's name from the layer's object-name table, or its OID.
  std::string Name() const;

  void SetOid(std::string oid) { m_oid = std::move(oid); }
  void SetSyntax(int syntax) { m_syntax = syntax; }
  void SetValue(const CBuffer& v, bool present = true) {
    m_value = v;
    m_hasValue = present;
  }

 private:
  std::string m_oid;
  int m_syntax = SNMP_SYNTAX_NULL;
  CBuffer m_value;
  bool m_hasValue = false;
};

// The layer's object-name table: the name of a known device object, or null.
KELVET_API const char* SnmpObjectName(const std::string& oid);

// Device objects of the secured protocol.
extern KELVET_API const SSnmpMibObjectProfile secSeal;
extern KELVET_API const SSnmpMibObjectProfile sysDescr;
extern KELVET_API const SSnmpMibObjectProfile cikAlea1, cikAlea2, cikKdNBX, cikSerialNumber, cikGetAlea2Seal,
    cikKdCIK, cikDate, cikHour, cikSetCikSeal;
extern KELVET_API const SSnmpMibObjectProfile RegisterAlea1, RegisterAlea2, RegisterSerialNumber,
    RegisterGetAlea2Seal, RegisterKbc, RegisterKbi, RegisterDate, RegisterHour, RegisterSetKbcKbiSeal,
    RegisterKipsc, RegisterKipsi;
