/*
 * Builds test certificates in memory with OpenSSL and returns them as DER bytes. A spec's key kind
 * and digest pick a cached key pair and a hash, its attribute lists become the two names, and its
 * extensions are copied in as ready-made value bytes before the whole is signed. The certificate's
 * own key signs it even when the issuer name differs, so the issuer is only a text and no chain is
 * formed. The DER helpers build the value bytes that callers put into extensions. The cached keys
 * are the only state shared between calls.
 */
#include "tests/certs/CertMaker.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <mutex>
#include <stdexcept>

namespace zeva::test {

namespace {

// Makes the key of a kind at its first use and returns the same pointer afterwards, so slow RSA
// generation is paid once per process. The cache owns the keys and callers must not free them. The
// enumerator's value is the array index, so a fourth kind needs a larger array as well as a case.
EVP_PKEY* KeyOf(KeyKind kind) {
    static std::mutex mutex;
    static EVP_PKEY* keys[3] = {nullptr, nullptr, nullptr};
    std::lock_guard<std::mutex> lock(mutex);
    int i = static_cast<int>(kind);
    if (!keys[i]) {
        switch (kind) {
            case KeyKind::Rsa:
                keys[i] = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
                break;
            case KeyKind::Sm2:
                keys[i] = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
                break;
            case KeyKind::Ec:
                keys[i] = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
                break;
        }
        if (!keys[i])
            throw std::runtime_error("key generation failed");
    }
    return keys[i];
}

const EVP_MD* MdOf(Digest d) {
    switch (d) {
        case Digest::Sha1:
            return EVP_sha1();
        case Digest::Sha512:
            return EVP_sha512();
        case Digest::Sm3:
            return EVP_sm3();
        default:
            return EVP_sha256();
    }
}

// The caller owns the returned name and has to free it.
X509_NAME* NameOf(const std::vector<std::pair<std::string, std::string>>& attrs) {
    X509_NAME* name = X509_NAME_new();
    for (const auto& [field, value] : attrs) {
        bool join = !field.empty() && field[0] == '+';
        std::string f = join ? field.substr(1) : field;
        ASN1_OBJECT* obj = OBJ_txt2obj(f.c_str(), 0);
        if (!obj)
            throw std::runtime_error("unknown attribute " + f);
        // The -1 appends at the end, which keeps the spec's order. The last argument is 0 to start
        // a new RDN and -1 to join the one before.
        int rc = X509_NAME_add_entry_by_OBJ(name, obj, MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char*>(value.data()),
                                            static_cast<int>(value.size()), -1, join ? -1 : 0);
        ASN1_OBJECT_free(obj);
        if (rc != 1)
            throw std::runtime_error("bad attribute " + f);
    }
    return name;
}

}  // namespace

std::string Der(uint8_t tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<char>(n));
    } else {
        // Long form: the bytes of the length go in front of each other from the lowest up, so 300
        // (0x012C) gives 2C, then 01 2C, and the header reads 82 01 2C.
        std::string len;
        for (size_t v = n; v > 0; v >>= 8)
            len.insert(len.begin(), static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(0x80 | len.size()));
        out += len;
    }
    return out + content;
}

// A BIT STRING's content starts with the count of unused bits in its last byte: {0xA0} with 5
// gives 03 02 05 A0.
std::string KeyUsageValue(std::vector<uint8_t> bytes, uint8_t unusedBits) {
    std::string content(1, static_cast<char>(unusedBits));
    for (uint8_t b : bytes)
        content.push_back(static_cast<char>(b));
    return Der(0x03, content);
}

std::string CertEndingIn(int days) {
    CertSpec spec;
    spec.subject = {{"CN", "Enc"}};
    const std::time_t now = std::time(nullptr);
    spec.notBefore = now - 300 * 86400;
    // The spare hour keeps the whole-day count at `days` although some time passes before the test
    // reads the clock.
    spec.notAfter = now + days * 86400 + 3600;
    return MakeCert(spec);
}

std::string MakeCert(const CertSpec& spec) {
    EVP_PKEY* key = KeyOf(spec.key);
    X509* x = X509_new();
    X509_set_version(x, spec.version);

    BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(spec.serial.data()),
                           static_cast<int>(spec.serial.size()), nullptr);
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
    X509_set_serialNumber(x, serial);
    ASN1_INTEGER_free(serial);
    BN_free(bn);

    X509_NAME* subject = NameOf(spec.subject);
    X509_NAME* issuer = NameOf(spec.issuer.empty() ? spec.subject : spec.issuer);
    // OpenSSL copies both names, so they are freed here.
    X509_set_subject_name(x, subject);
    X509_set_issuer_name(x, issuer);
    X509_NAME_free(subject);
    X509_NAME_free(issuer);

    ASN1_TIME_set(X509_getm_notBefore(x), spec.notBefore);
    ASN1_TIME_set(X509_getm_notAfter(x), spec.notAfter);
    X509_set_pubkey(x, key);

    for (const CertExtension& e : spec.extensions) {
        ASN1_OBJECT* obj = OBJ_txt2obj(e.oid.c_str(), 1);
        ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>(e.value.data()),
                              static_cast<int>(e.value.size()));
        X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, e.critical ? 1 : 0, data);
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
        ASN1_OCTET_STRING_free(data);
        ASN1_OBJECT_free(obj);
    }

    // Signing comes last because the signature covers every field set above.
    if (X509_sign(x, key, MdOf(spec.digest)) <= 0) {
        X509_free(x);
        throw std::runtime_error("signing failed");
    }
    unsigned char* der = nullptr;
    int len = i2d_X509(x, &der);
    X509_free(x);
    if (len <= 0)
        throw std::runtime_error("encoding failed");
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    return out;
}

}  // namespace zeva::test
