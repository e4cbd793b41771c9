#pragma once
// Directory search library: fetches the values of one attribute (user certificate, CA certificate,
// revocation list, authority revocation list, cn, mail or o) from an LDAP directory and hands them
// back as byte blocks allocated by the library. Each call opens, uses and closes its own connection.
#include <stdint.h>

#if defined(__GNUC__)
#define AMBREL_API __attribute__((visibility("default")))
#else
#define AMBREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// One value of the attribute. data is a copy of the value's bytes, null when length is 0.
typedef struct t_LdapValue {
  uint32_t length;
  unsigned char* data;
} t_LdapValue;

// Results of Ambrel.
enum {
  AMBREL_FOUND = 0,
  AMBREL_FAILED = 1,
  AMBREL_NOT_FOUND = 2,
};

// Size the error text buffer must have at least (terminator included).
#define AMBREL_ERROR_TEXT_SIZE 157

// Searches under base (scope 1 base object, 2 one level, 3 subtree) with filter, or with the default
// filter of the kind `what` when filter is null, and stores the values of the kind's attribute:
//   what 1 userCertificate;binary, 2 caCertificate;binary, 3 certificateRevocationList;binary,
//        4 authorityRevocationList;binary, 5 cn, 6 mail, 7 o.
// At most maxValues - 1 values go into values[0..], always followed by a null pointer. Returns 0
// with values, 1 on failure, 2 when nothing was found; errorText (may be null) receives the reason
// whenever the result is not 0 and is empty otherwise. With maxValues 1 there is room for no value:
// the result is 0 (with values[0] null) when the attribute has a value, 2 otherwise.
// bindName and password may be null (anonymous bind). The values must be released with
// LDAP_freeValues.
AMBREL_API int Ambrel(const char* host, unsigned long port, const char* bindName, const char* password,
                      const char* base, int scope, int what, const char* filter, int maxValues,
                      t_LdapValue** values, char* errorText);

// Frees values[0..] (each data block and record) and clears the slots, stopping at the first null
// slot or after count slots. A count of 0 or a null array does nothing.
AMBREL_API void LDAP_freeValues(int count, t_LdapValue** values);

#ifdef __cplusplus
}
#endif
