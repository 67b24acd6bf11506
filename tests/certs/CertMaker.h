// Certificates made with OpenSSL while the tests run, so that no key or certificate is committed.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zeva::test {

enum class KeyKind { Rsa, Sm2, Ec };
enum class Digest { Sha1, Sha256, Sha512, Sm3 };

struct CertExtension {
    std::string oid;
    std::string value;  // the DER bytes of the extension's value
    bool critical = false;
};

struct CertSpec {
    KeyKind key = KeyKind::Rsa;
    Digest digest = Digest::Sha256;
    // Attributes in encoded order: a short name ("CN", "O", ...) or an OID text, and a UTF-8 value.
    // An attribute whose name starts with "+" joins the previous one in a multi-valued RDN.
    std::vector<std::pair<std::string, std::string>> subject{{"CN", "Test"}};
    std::vector<std::pair<std::string, std::string>> issuer;  // empty: the subject
    std::string serial = std::string("\x01", 1);              // big-endian magnitude bytes
    std::time_t notBefore = 1700000000;
    std::time_t notAfter = 1900000000;
    int version = 2;  // as stored: 2 for version 3
    std::vector<CertExtension> extensions;
};

// A DER certificate, signed with a key of its algorithm (the keys are made once per process).
std::string MakeCert(const CertSpec& spec);
// A certificate "CN=Enc" that ends `days` whole days (plus an hour) from now.
std::string CertEndingIn(int days);

// DER helpers for extension values.
std::string Der(uint8_t tag, const std::string& content);
std::string KeyUsageValue(std::vector<uint8_t> bytes, uint8_t unusedBits);

}  // namespace zeva::test
