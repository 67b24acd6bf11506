// Names of certificates as display texts (UTF-8, the program's code page).
#pragma once

#include <openssl/x509.h>

#include <string>

namespace zeva::tokens {

// The simple display name of a certificate's subject (issuer = false) or issuer: its first common
// name, else organisational unit, else organisation, else e-mail attribute; else the first e-mail
// or DNS name of the subject's (issuer's) alternative name; else the name's first attribute; else "".
std::string SimpleDisplayName(const X509* cert, bool issuer);

// A distinguished name as "C=CN, O=ZEVA, CN=张三": attributes in their encoded order, the parts of
// a multi-valued attribute joined by " + ", values holding separators or outer spaces quoted with
// their quotes doubled, unknown attribute types as "OID.<dotted>". Every DN text the program
// compares comes from here, so two equal names always give equal texts.
std::string DistinguishedNameText(const X509_NAME* name);

// The first attribute of the given OID text in the name, or "".
std::string NameAttribute(const X509_NAME* name, const char* oid);

// The dotted form of an object identifier ("2.5.4.3"), or "" when it takes 128 bytes or more.
std::string OidText(const ASN1_OBJECT* obj);

// Bytes as upper-case hex digits, two a byte.
std::string HexUpper(const unsigned char* p, size_t n);

// Cuts a UTF-8 text to at most `maxBytes` bytes, never inside a character.
std::string CutUtf8(std::string text, size_t maxBytes);

}  // namespace zeva::tokens
