// Directory search over libldap: one synchronous search per call, values copied onto this
// library's heap.
#define LDAP_DEPRECATED 1  // the RFC 1823 calls: ldap_init, ldap_simple_bind_s, ldap_search_s

#include "ambrel/ambrel.h"

#include <lber.h>
#include <ldap.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One row pairs what is asked of the server with what selects entries: the attribute carries the
// ;binary transfer option where the value is DER, while the filter names the plain attribute type.
struct SearchKind {
  const char* attribute;
  const char* defaultFilter;
};

// Indexed by what - 1.
constexpr SearchKind kSearchKinds[] = {
    {"userCertificate;binary", "(userCertificate=*)"},
    {"caCertificate;binary", "(caCertificate=*)"},
    {"certificateRevocationList;binary", "(certificateRevocationList=*)"},
    {"authorityRevocationList;binary", "(authorityRevocationList=*)"},
    {"cn", "(cn=*)"},
    {"mail", "(mail=*)"},
    {"o", "(o=*)"},
};
// Taken from the table, so the range check on what follows it: seven rows accept 1 to 7, and 7
// reads index 6. A new kind must go at the end to keep the existing numbers.
constexpr int kSearchKindCount = static_cast<int>(sizeof kSearchKinds / sizeof kSearchKinds[0]);

// Declared apart from its definition because GCC does not accept a trailing attribute on a
// definition. vsnprintf cuts long text and terminates it within the buffer size; a null errorText
// turns the call into a no-op.
void writeError(char* errorText, const char* format, ...) __attribute__((format(printf, 2, 3)));
void writeError(char* errorText, const char* format, ...) {
  if (!errorText) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(errorText, AMBREL_ERROR_TEXT_SIZE, format, args);
  va_end(args);
}

// 1 base object, 2 one level, 3 subtree; -1 for anything else.
int ldapScope(int scope) {
  switch (scope) {
    case 1: return LDAP_SCOPE_BASE;
    case 2: return LDAP_SCOPE_ONELEVEL;
    case 3: return LDAP_SCOPE_SUBTREE;
    default: return -1;
  }
}

// The option calls answer LDAP_OPT_ERROR without a code of their own; the handle may hold one.
int optionErrorCode(LDAP* ld, int rc) {
  // LDAP_OPT_ERROR is -1, the same number as LDAP_SERVER_DOWN, so passing it straight to
  // ldap_err2string would report an unreachable server.
  if (rc != LDAP_OPT_ERROR) return rc;
  int code = LDAP_SUCCESS;
  if (ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code) == LDAP_OPT_SUCCESS && code != LDAP_SUCCESS) return code;
  return LDAP_PARAM_ERROR;
}

// Closes the connection (or frees the unconnected handle) when the call ends.
struct Connection {
  LDAP* ld = nullptr;
  Connection() = default;
  // Not copyable, since two owners of one handle would unbind it twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (ld) ldap_unbind_ext_s(ld, nullptr, nullptr);
  }
};

// Owns the message chain of a search; entries obtained from it point into the chain and are valid
// only as long as this object lives.
struct SearchResult {
  LDAPMessage* message = nullptr;
  SearchResult() = default;
  SearchResult(const SearchResult&) = delete;
  SearchResult& operator=(const SearchResult&) = delete;
  ~SearchResult() {
    if (message) ldap_msgfree(message);
  }
};

// Copies the values of an entry's attributes into the array.
class ValueCollector {
 public:
  ValueCollector(LDAP* ld, t_LdapValue** values, int room, char* errorText)
      : ld_(ld), values_(values), room_(room), errorText_(errorText) {}

  int stored() const { return stored_; }
  // Both loops, over entries and over values, stop on this, whether the array is full or an
  // allocation failed.
  bool finished() const { return full_ || failed_; }
  bool failed() const { return failed_; }
  // A value was met, stored or not (with no room at all none can be).
  bool valueSeen() const { return valueSeen_; }

  void collectEntry(LDAPMessage* entry) {
    BerElement* ber = nullptr;
    char* attribute = ldap_first_attribute(ld_, entry, &ber);
    while (attribute) {
      if (berval** list = ldap_get_values_len(ld_, entry, attribute)) {
        for (int i = 0; list[i] && !finished(); ++i) store(*list[i]);
        ldap_value_free_len(list);
      }
      // Freed before the finished() test, so leaving early does not leak the name. The value list
      // is already gone by then, as store() copies what it needs.
      ldap_memfree(attribute);
      if (finished()) break;
      attribute = ldap_next_attribute(ld_, entry, ber);
    }
    // The 0 keeps ber_free from releasing the buffer, which belongs to the message.
    if (ber) ber_free(ber, 0);
  }

 private:
  void store(const berval& source) {
    // Set before the room check, so that with maxValues 1 (room 0) an existing value still counts
    // as found.
    valueSeen_ = true;
    if (stored_ >= room_) {
      full_ = true;
      return;
    }
    auto* value = static_cast<t_LdapValue*>(std::malloc(sizeof(t_LdapValue)));
    if (!value) return fail("Memory allocation failed");
    value->data = nullptr;
    value->length = static_cast<uint32_t>(source.bv_len);
    if (source.bv_len != 0) {
      // A length that the record cannot hold is as unstorable as a failed allocation.
      if (source.bv_len > UINT32_MAX ||
          !(value->data = static_cast<unsigned char*>(std::malloc(source.bv_len)))) {
        std::free(value);
        return fail("Memory allocation failed (%lu bytes)", static_cast<unsigned long>(source.bv_len));
      }
      std::memcpy(value->data, source.bv_val, source.bv_len);
    }
    // The record enters the array only once complete, so the first stored_ slots always hold
    // values that LDAP_freeValues can release.
    values_[stored_++] = value;
    // Marks the array full with its last slot rather than at the next value, which spares fetching
    // further entries. With room 2, the second value ends the search.
    if (stored_ >= room_) full_ = true;
  }

  template <class... Args>
  void fail(const char* format, Args... args) {
    writeError(errorText_, format, args...);
    // A failure hands back no partial set. The count bounds the release because the slots from
    // stored_ on may not have been written yet; resetting stored_ then puts the closing null into
    // slot 0.
    LDAP_freeValues(stored_, values_);
    stored_ = 0;
    failed_ = true;
  }

  LDAP* ld_;
  t_LdapValue** values_;
  int room_;
  char* errorText_;
  int stored_ = 0;
  bool full_ = false;
  bool failed_ = false;
  bool valueSeen_ = false;
};

}  // namespace

extern "C" AMBREL_API int Ambrel(const char* host, unsigned long port, const char* bindName, const char* password,
                                 const char* base, int scope, int what, const char* filter, int maxValues,
                                 t_LdapValue** values, char* errorText) {
  if (errorText) errorText[0] = '\0';

  if (!host || !base || !values) {
    writeError(errorText, "A parameter is NULL");
    return AMBREL_FAILED;
  }
  // Checked before the null is written to values[0] below, which needs at least one slot.
  if (maxValues < 1) {
    writeError(errorText, "Invalid maxValues parameter value");
    return AMBREL_FAILED;
  }
  const int searchScope = ldapScope(scope);
  if (searchScope < 0) {
    writeError(errorText, "Invalid 'limit' parameter");
    return AMBREL_FAILED;
  }
  if (what < 1 || what > kSearchKindCount) {
    writeError(errorText, "Invalid 'what' parameter");
    return AMBREL_FAILED;
  }
  const SearchKind& kind = kSearchKinds[what - 1];
  // The array always ends with a null pointer, whatever happens below.
  values[0] = nullptr;

  Connection connection;
  // The range is tested before the cast to int, so a larger number cannot wrap into a valid port.
  // It leaves ld null and shares the error of a failed ldap_init.
  if (port <= 65535) connection.ld = ldap_init(host, static_cast<int>(port));
  if (!connection.ld) {
    writeError(errorText, "ldap_init failed");
    return AMBREL_FAILED;
  }
  LDAP* ld = connection.ld;

  int version = 0;
  int rc = ldap_get_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  if (rc != LDAP_OPT_SUCCESS) {
    writeError(errorText, "ldap_get_option failed (%.128s)", ldap_err2string(optionErrorCode(ld, rc)));
    return AMBREL_FAILED;
  }
  // Must be set before the bind, whose request carries the protocol version.
  version = LDAP_VERSION3;
  rc = ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  if (rc != LDAP_OPT_SUCCESS) {
    writeError(errorText, "ldap_set_option failed (%.128s)", ldap_err2string(optionErrorCode(ld, rc)));
    return AMBREL_FAILED;
  }
  // ldap_init only prepares the handle; connecting here separates an unreachable server from
  // rejected credentials in the error text.
  rc = ldap_connect(ld);
  if (rc != LDAP_SUCCESS) {
    writeError(errorText, "ldap_connect failed (%.128s)", ldap_err2string(rc));
    return AMBREL_FAILED;
  }
  rc = ldap_simple_bind_s(ld, bindName, password);
  if (rc != LDAP_SUCCESS) {
    // This is the longest of these messages and fills the buffer exactly: 27 characters up to the
    // bracket, at most 128 of reason, the closing bracket and the terminator make 157.
    writeError(errorText, "ldap_simple_bind_s failed (%.128s)", ldap_err2string(rc));
    return AMBREL_FAILED;
  }

  char* attributes[] = {const_cast<char*>(kind.attribute), nullptr};
  // Declared after connection and therefore destroyed first, so the message is freed before the
  // handle is unbound on every return path.
  SearchResult result;
  // The 0 asks for values along with the attribute names. A message may be set even when the call
  // fails, and result frees it then too.
  rc = ldap_search_s(ld, base, searchScope, filter ? filter : kind.defaultFilter, attributes, 0, &result.message);
  if (rc != LDAP_SUCCESS) {
    writeError(errorText, "ldap_search_s failed (%.128s)", ldap_err2string(rc));
    return AMBREL_FAILED;
  }
  if (!result.message) {
    writeError(errorText, "Search result is null");
    return AMBREL_FAILED;
  }

  const int count = ldap_count_entries(ld, result.message);
  if (count <= 0) {
    writeError(errorText, "No entries found");
    return AMBREL_NOT_FOUND;
  }

  int outcome = AMBREL_FOUND;
  // One slot is held back for the closing null: maxValues 3 gives room 2, so stored() is at most 2
  // and the null below lands inside the array.
  ValueCollector collector(ld, values, maxValues - 1, errorText);
  LDAPMessage* entry = nullptr;
  for (int i = 0; i < count && !collector.finished(); ++i) {
    entry = i == 0 ? ldap_first_entry(ld, result.message) : ldap_next_entry(ld, entry);
    if (!entry) {
      writeError(errorText, "ldap_%s_entry failed", i == 0 ? "first" : "next");
      outcome = AMBREL_FAILED;
      break;
    }
    collector.collectEntry(entry);
  }
  if (collector.failed()) outcome = AMBREL_FAILED;

  if (outcome == AMBREL_FOUND && !collector.valueSeen()) {
    writeError(errorText, "Entity found but not with the requested attribute");
    outcome = AMBREL_NOT_FOUND;
  }
  values[collector.stored()] = nullptr;
  return outcome;
}

extern "C" AMBREL_API void LDAP_freeValues(int count, t_LdapValue** values) {
  if (!values) return;
  for (int i = 0; i < count && values[i]; ++i) {
    // data is null for a zero-length value, which free accepts.
    std::free(values[i]->data);
    std::free(values[i]);
    values[i] = nullptr;
  }
}
