/*
 * Turns a DER certificate into labelled text rows for display and holds the process-wide choice of
 * who draws the dialog. DescribeCertificate decodes the bytes once, and the small helpers above it
 * render names, times and the key from that one decoded object. The installed dialog service is
 * kept as a plain atomic pointer that is not owned here, so whoever installs a service keeps it
 * alive until it is replaced. With nothing installed, a do-nothing service answers, so callers
 * need no null check.
 */
#include "platform/certview/CertDialog.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>

namespace zeva::platform {

namespace {

class NoDialog : public CertificateDialogService {
public:
    void Show(const std::string&, std::uint64_t) override {}
};

NoDialog g_noDialog;
std::atomic<CertificateDialogService*> g_service{nullptr};

std::string FromBio(BIO* bio) {
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the bytes are copied into a string before
    // the caller frees the BIO.
    long len = BIO_get_mem_data(bio, &data);
    return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

// A name as "CN = x, O = y", most specific first as certificate dialogs show it, in UTF-8.
std::string NameText(const X509_NAME* name) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // With the ESC_MSB flag left on, a non-ASCII character would come out as escaped bytes, for
    // instance 张 as \E5\BC\A0.
    X509_NAME_print_ex(bio.get(), name, 0, (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | XN_FLAG_DN_REV);
    return FromBio(bio.get());
}

std::string TimeText(const ASN1_TIME* time) {
    struct tm tm {};
    if (!ASN1_TIME_to_tm(time, &tm))
        return std::string();
    char buf[80];
    // tm_year counts from 1900 and tm_mon from 0, so January 2024 is held as 124 and 0 and prints
    // as 2024-01.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string CommonName(const X509_NAME* name) {
    // Starting at -1 searches from the first entry, so with several common names the first encoded
    // one is used. A name without any falls back to its full text.
    int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (at < 0)
        return NameText(name);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, value);
    if (len < 0)
        return std::string();
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
    // OpenSSL allocated this buffer, so it has to go back through OPENSSL_free once the text is
    // copied.
    OPENSSL_free(utf8);
    return text;
}

// The key's kind as certificate dialogs name it, and for an elliptic-curve key its curve. OpenSSL's
// own numeric ids do not say it: a key a provider holds (SM2 among them) has none.
struct KeyKind {
    std::string name;
    std::string curve;
};

KeyKind KindOf(EVP_PKEY* key) {
    char group[80] = {};
    size_t length = 0;
    const bool named =
        EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) == 1;
    const std::string curve = named ? std::string(group, length) : std::string();
    // SM2 is tested before EC because a key of type EC may sit on the SM2 curve; the later test
    // would label it ECC.
    if (EVP_PKEY_is_a(key, "SM2") || curve == "SM2")
        return {"SM2", ""};
    if (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS"))
        return {"RSA", ""};
    if (EVP_PKEY_is_a(key, "EC"))
        return {"ECC", curve};
    if (EVP_PKEY_is_a(key, "DSA"))
        return {"DSA", ""};
    const char* type = EVP_PKEY_get0_type_name(key);
    return {type && *type ? type : "未知", ""};
}

}  // namespace

CertificateDialogService& CertificateDialogs() {
    // Loaded once, so the null test and the dereference see the same pointer even when another
    // thread swaps the service in between.
    CertificateDialogService* s = g_service.load();
    return s ? *s : g_noDialog;
}

void SetCertificateDialogService(CertificateDialogService* service) {
    g_service = service;
}

bool HasCertificateDialogService() {
    return g_service.load() != nullptr;
}

std::optional<CertificateRows> DescribeCertificate(const std::string& der) {
    // d2i_X509 moves the pointer it is given past what it read, so it gets a local one.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())),
                                                     X509_free);
    if (!cert)
        return std::nullopt;

    CertificateRows rows;
    rows.emplace_back("颁发给", CommonName(X509_get_subject_name(cert.get())));
    rows.emplace_back("颁发者", CommonName(X509_get_issuer_name(cert.get())));
    // The encoded version counts from zero: a v3 certificate holds 2 and shows as V3.
    rows.emplace_back("版本", "V" + std::to_string(X509_get_version(cert.get()) + 1));

    std::string serial;
    const ASN1_INTEGER* sn = X509_get0_serialNumber(cert.get());
    static const char* kHex = "0123456789abcdef";
    // The integer's encoded bytes, as the dialog of the system shows them: a positive serial
    // whose first byte has its high bit set keeps the zero byte in front of it.
    if (sn->length > 0 && (sn->data[0] & 0x80) && !(sn->type & V_ASN1_NEG))
        serial = "00";
    for (int i = 0; i < sn->length; ++i) {
        // The space goes before each byte except the first one written: bytes 8f 01 with the "00"
        // already in place become "00 8f 01".
        if (!serial.empty())
            serial += ' ';
        serial += kHex[sn->data[i] >> 4];
        serial += kHex[sn->data[i] & 15];
    }
    rows.emplace_back("序列号", serial);

    int sigNid = X509_get_signature_nid(cert.get());
    // OpenSSL has a name even for NID_undef, so an unknown algorithm is caught here and shown as
    // empty text.
    const char* sigName = sigNid == NID_undef ? nullptr : OBJ_nid2ln(sigNid);
    rows.emplace_back("签名算法", sigName ? sigName : "");
    rows.emplace_back("使用者", NameText(X509_get_subject_name(cert.get())));
    rows.emplace_back("颁发者名称", NameText(X509_get_issuer_name(cert.get())));
    rows.emplace_back("有效期从", TimeText(X509_get0_notBefore(cert.get())));
    rows.emplace_back("到", TimeText(X509_get0_notAfter(cert.get())));

    // The key still belongs to the certificate and is not freed here. When OpenSSL cannot give
    // one, the key rows are left out and the others still stand.
    if (EVP_PKEY* key = X509_get0_pubkey(cert.get())) {
        const KeyKind kind = KindOf(key);
        rows.emplace_back("公钥", kind.name + " (" + std::to_string(EVP_PKEY_get_bits(key)) + " Bits)");
        if (!kind.curve.empty())
            rows.emplace_back("公钥参数", kind.curve);
    }
    return rows;
}

}  // namespace zeva::platform
