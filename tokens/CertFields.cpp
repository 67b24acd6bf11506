/*
 * Reads single fields out of a DER-encoded certificate and returns them as display text or
 * numbers. Each getter decodes the certificate anew through Decode, takes one field from the
 * OpenSSL object and hands it to a formatting helper, so no state is kept between calls. A
 * certificate that cannot be decoded gives an empty string, 0 days or version -1 instead of an
 * error. Times are shown in the local time zone. ContentOf strips tag and length for both the
 * serial number and the extension values.
 */
#include "tokens/CertFields.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "foundation/Util.h"
#include "platform/certstore/CertStore.h"
#include "platform/codepage/CodePage.h"
#include "tokens/CertNames.h"

using zeva::platform::Certificate;
using zeva::platform::CertificatePtr;
using zeva::tokens::HexUpper;
using zeva::tokens::OidText;

namespace {

// A longer serial number is cut after this many content bytes, not refused.
constexpr size_t kMaxSerialBytes = 127;

// The result is null when decoding fails, so callers test it first. They also hold it in a local
// variable while they use names and times taken from it, because those pointers refer into the
// certificate.
CertificatePtr Decode(const std::string& der) {
    return Certificate::FromDer(der);
}

// UTF-8 to the program's code page, as a zero-terminated text: it ends at a zero byte.
std::string Utf8ToAnsiText(const unsigned char* p, size_t n) {
    // Without a zero byte the full length n is kept.
    const void* nul = std::memchr(p, 0, n);
    if (nul)
        n = static_cast<size_t>(static_cast<const unsigned char*>(nul) - p);
    return CUtil::Utf8ToAnsiString(std::string(reinterpret_cast<const char*>(p), n));
}

// A BMPString (UTF-16, big-endian) converted like any wide text; it ends at a zero unit.
std::string BmpToText(const unsigned char* p, size_t n) {
    std::u16string wide;
    // Two bytes make one unit, high byte first: 4E 2D becomes U+4E2D. The bound i + 1 < n leaves
    // out a single byte at an odd end.
    for (size_t i = 0; i + 1 < n; i += 2) {
        char16_t u = static_cast<char16_t>((p[i] << 8) | p[i + 1]);
        if (u == 0)
            break;
        wide.push_back(u);
    }
    return zeva::platform::Utf16ToUtf8(wide);
}

// Seconds since 1970 of an ASN.1 time.
std::optional<std::time_t> TimeOf(const ASN1_TIME* t) {
    std::tm tm{};
    // The null test has to come first, because ASN1_TIME_to_tm takes a null time to mean the
    // current time.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return std::nullopt;
    // The broken-down time is in UTC; timegm reads it as such, where mktime would apply the local
    // time zone.
    return timegm(&tm);
}

// Empty when the time is missing or unreadable, which the two text functions below turn into an
// empty string.
std::optional<std::tm> LocalTm(const ASN1_TIME* t) {
    std::optional<std::time_t> secs = TimeOf(t);
    if (!secs)
        return std::nullopt;
    std::tm local{};
    if (!localtime_r(&*secs, &local))
        return std::nullopt;
    return local;
}

// Seconds since 1970 counted on the local clock: the UTC seconds plus that moment's offset.
std::time_t LocalSeconds(std::time_t t) {
    std::tm local{};
    if (!localtime_r(&t, &local))
        return t;
    // At UTC+8 this adds 28800, so that dividing by 86400 would split the result at local
    // midnights. If the conversion fails, the UTC value is used unchanged.
    return t + local.tm_gmtoff;
}

// The local zone can move the date: 16:30 UTC appears as 00:30 of the next day at UTC+8.
std::string LongTimeText(const ASN1_TIME* t) {
    std::optional<std::tm> tm = LocalTm(t);
    if (!tm)
        return std::string();
    char buf[96];
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    std::snprintf(buf, sizeof buf, "%04d年%02d月%02d日 %02d时%02d分%02d秒", tm->tm_year + 1900,
                  tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
    return buf;
}

std::string CompactTimeText(const ASN1_TIME* t) {
    std::optional<std::tm> tm = LocalTm(t);
    if (!tm)
        return std::string();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm->tm_year + 1900, tm->tm_mon + 1,
                  tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
    return buf;
}

// The content of a DER value: after its tag and its length, the length read in full (short or
// long form) and never reaching past the value. A broken length field gives the rest of the value.
void ContentOf(const unsigned char* v, size_t n, size_t& start, size_t& length) {
    // Too short for a tag and a length: the start is set to the end of the value, so v + start
    // stays within bounds and nothing is read.
    if (n < 2) {
        start = n;
        length = 0;
        return;
    }
    // Short form: 04 03 AA BB CC gives start 2 and length 3. With only two bytes left after the
    // header, the length would be cut to 2.
    if (v[1] < 0x80) {
        start = 2;
        length = std::min<size_t>(v[1], n - 2);
        return;
    }
    // Long form: the low seven bits count the length bytes that follow. In 30 82 01 00 the count
    // is 2, the declared length is 256 and the content starts at 4.
    size_t count = v[1] & 0x7F;
    // A count of 0 is the indefinite form, which DER does not allow; more bytes than size_t holds
    // would overflow the shift below; and the length bytes must lie inside the value. The last
    // test also keeps n - start from wrapping.
    if (count == 0 || count > sizeof(size_t) || 2 + count > n) {
        start = 2;
        length = n - 2;
        return;
    }
    size_t declared = 0;
    for (size_t i = 0; i < count; ++i)
        declared = (declared << 8) | v[2 + i];
    start = 2 + count;
    length = std::min(declared, n - start);
}

// The first byte, the tag, selects the conversion, and only the outermost value is interpreted.
std::string DecodeExtensionValue(const unsigned char* v, size_t n) {
    if (n == 0)
        return std::string();
    size_t start = 0, length = 0;
    ContentOf(v, n, start, length);
    const unsigned char* c = v + start;
    switch (v[0]) {
        case 0x01:  // BOOLEAN
            if (length == 0)
                return std::string();
            return c[0] != 0 ? "是" : "否";
        case 0x02: {  // INTEGER, read as unsigned
            // The bytes are taken as an unsigned big-endian number, so 02 01 FF reads as 255 and
            // not as -1. Empty content gives "0".
            BIGNUM* bn = BN_bin2bn(c, static_cast<int>(length), nullptr);
            if (!bn)
                return std::string();
            char* dec = BN_bn2dec(bn);
            // The text is copied before it is released, since OpenSSL allocated it; OPENSSL_free
            // accepts null if the conversion failed.
            std::string out = dec ? dec : "";
            OPENSSL_free(dec);
            BN_free(bn);
            return out;
        }
        case 0x05:  // NULL
            return std::string();
        case 0x0C:  // UTF8String
            return Utf8ToAnsiText(c, length);
        case 0x12:
        case 0x13:
        case 0x14:
        case 0x16:  // NumericString, PrintableString, T61String, IA5String
            // These bytes are copied as they stand, with no code page conversion and no stop at a
            // zero byte.
            return std::string(reinterpret_cast<const char*>(c), length);
        case 0x1E:  // BMPString
            return BmpToText(c, length);
        case 0x31:  // SET: what follows the first four content bytes (its member's tag and length
                    // and the inner value's tag and length in the usual short form)
            if (length <= 4)
                return std::string();
            // For 31 06 30 04 13 02 41 42 the content is six bytes long; skipping 30 04 13 02
            // leaves "AB".
            return std::string(reinterpret_cast<const char*>(c + 4), length - 4);
        default:
            // Other types, such as bit strings and sequences, are given as the hex of their
            // content, without the outer tag and length.
            return HexUpper(c, length);
    }
}

}  // namespace

std::string GetSubjectName(const std::string& der) {
    CertificatePtr cert = Decode(der);
    // The flag passed to SimpleDisplayName chooses the side: false for the subject, true for the
    // issuer.
    return cert ? zeva::tokens::SimpleDisplayName(cert->X509Cert(), false) : std::string();
}

std::string GetIssuerName(const std::string& der) {
    CertificatePtr cert = Decode(der);
    return cert ? zeva::tokens::SimpleDisplayName(cert->X509Cert(), true) : std::string();
}

std::string GetSubjectDN(const std::string& der) {
    CertificatePtr cert = Decode(der);
    return cert ? zeva::tokens::DistinguishedNameText(X509_get_subject_name(cert->X509Cert()))
                : std::string();
}

std::string GetIssuerDN(const std::string& der) {
    CertificatePtr cert = Decode(der);
    return cert ? zeva::tokens::DistinguishedNameText(X509_get_issuer_name(cert->X509Cert())) : std::string();
}

std::string GetSubjectLocality(const std::string& der) {
    CertificatePtr cert = Decode(der);
    return cert ? zeva::tokens::NameAttribute(X509_get_subject_name(cert->X509Cert()), "2.5.4.7")
                : std::string();
}

std::string GetSubjectOU(const std::string& der) {
    CertificatePtr cert = Decode(der);
    return cert ? zeva::tokens::NameAttribute(X509_get_subject_name(cert->X509Cert()), "2.5.4.11")
                : std::string();
}

std::string GetIssuerOU(const std::string& der) {
    CertificatePtr cert = Decode(der);
    return cert ? zeva::tokens::NameAttribute(X509_get_issuer_name(cert->X509Cert()), "2.5.4.11")
                : std::string();
}

std::string GetNotBeforeText(const std::string& der) {
    CertificatePtr cert = Decode(der);
    return cert ? LongTimeText(X509_get0_notBefore(cert->X509Cert())) : std::string();
}

std::string GetNotAfterText(const std::string& der) {
    CertificatePtr cert = Decode(der);
    return cert ? LongTimeText(X509_get0_notAfter(cert->X509Cert())) : std::string();
}

std::string GetNotBeforeCompact(const std::string& der) {
    CertificatePtr cert = Decode(der);
    return cert ? CompactTimeText(X509_get0_notBefore(cert->X509Cert())) : std::string();
}

int GetDaysToExpiry(const std::string& der) {
    return GetDaysToExpiry(der, std::time(nullptr));
}

// Whole days are counted, with a remaining part of a day rounded up to 1: one hour left gives 1,
// 25 hours left also give 1, and 48 give 2. One hour past the end gives 0 and 25 hours past it
// give -1. A certificate or end time that cannot be read gives 0 as well.
int GetDaysToExpiry(const std::string& der, std::time_t now) {
    CertificatePtr cert = Decode(der);
    if (!cert)
        return 0;
    std::optional<std::time_t> end = TimeOf(X509_get0_notAfter(cert->X509Cert()));
    if (!end)
        return 0;
    // Each moment gets its own offset, so a change to or from summer time between them shifts the
    // difference by that hour.
    long long diff = static_cast<long long>(LocalSeconds(*end)) - static_cast<long long>(LocalSeconds(now));
    long long days = diff / 86400;  // truncates toward zero
    if (days == 0 && diff > 0)
        days = 1;
    return static_cast<int>(days);
}

std::string GetSerialNumberHex(const std::string& der) {
    CertificatePtr cert = Decode(der);
    if (!cert)
        return std::string();
    // The INTEGER's content bytes as encoded, so that a leading zero byte stays.
    unsigned char* enc = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer, which is why it is released
    // below. It holds the complete INTEGER: 02 02 00 9A has the content 00 9A, while a conversion
    // through a number would lose the 00.
    int len = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert->X509Cert()), &enc);
    if (len <= 0)
        return std::string();
    size_t start = 0, length = 0;
    ContentOf(enc, static_cast<size_t>(len), start, length);
    std::string out = HexUpper(enc + start, std::min(length, kMaxSerialBytes));
    OPENSSL_free(enc);
    return out;
}

std::string GetSignatureAlgorithmName(const std::string& der) {
    CertificatePtr cert = Decode(der);
    if (!cert)
        return std::string();
    const ASN1_OBJECT* obj = nullptr;
    // The algorithm comes from the signed part of the certificate. The object still belongs to the
    // certificate and is not freed here.
    X509_ALGOR_get0(&obj, nullptr, nullptr, X509_get0_tbs_sigalg(cert->X509Cert()));
    std::string oid = obj ? OidText(obj) : std::string();
    static const struct {
        const char* oid;
        const char* name;
    } kNames[] = {
        {"1.2.840.113549.1.1.5", "SHA1withRSA"},    {"1.2.840.113549.1.1.4", "MD5withRSA"},
        {"1.2.840.113549.1.1.11", "SHA256withRSA"}, {"1.2.840.113549.1.1.12", "SHA384withRSA"},
        {"1.2.840.113549.1.1.13", "SHA512withRSA"}, {"1.2.156.10197.1.501", "SM3withSM2"},
    };
    for (const auto& n : kNames)
        if (oid == n.oid)
            return n.name;
    // An algorithm outside the table is returned as its OID text.
    return oid;
}

int GetCertVersion(const std::string& der) {
    CertificatePtr cert = Decode(der);
    // The encoded version counts from 0, so an X.509 version 3 certificate gives 2.
    return cert ? static_cast<int>(X509_get_version(cert->X509Cert())) : -1;
}

std::string GetExtensionValue(const std::string& der, const std::string& oid) {
    CertificatePtr cert = Decode(der);
    if (!cert)
        return std::string();
    const X509* x = cert->X509Cert();
    for (int i = 0; i < X509_get_ext_count(x); ++i) {
        X509_EXTENSION* ext = X509_get_ext(x, i);
        // OIDs are compared as text, so the argument must be written exactly as OidText writes it.
        if (OidText(X509_EXTENSION_get_object(ext)) != oid)
            continue;
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
        // The first extension with this OID decides the result. Its octet string wraps another DER
        // value, and that inner value is what gets decoded.
        return DecodeExtensionValue(ASN1_STRING_get0_data(value),
                                    static_cast<size_t>(ASN1_STRING_length(value)));
    }
    return std::string();
}
