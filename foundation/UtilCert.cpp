/*
 * Reads key usage bits out of a certificate and checks validity periods given as text. The usage
 * bits take two steps: FindExtension copies the raw DER value of the extension, then DecodeObject
 * turns it into a CertBitBlob that points back into that copy. Both answer a size query when the
 * output is null, and fill the caller's memory on a second call. CheckValidity stands apart: it
 * works on twelve-digit texts alone.
 */
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>

#include "foundation/Util.h"
#include "platform/certstore/CertStore.h"

namespace {

// Reads one DER tag and length; `header` receives the number of bytes before the content.
bool ReadTagLength(const uint8_t* p, size_t n, uint8_t& tag, size_t& header, size_t& length) {
    if (n < 2)
        return false;
    tag = p[0];
    if (p[1] < 0x80) {
        header = 2;
        length = p[1];
    } else {
        // Long form: the low seven bits count the length bytes that follow, so 81 80 means one
        // length byte, a length of 128 and a header of 3. A count of 0 is the indefinite form,
        // which DER forbids; more bytes than size_t holds would overflow length.
        size_t count = p[1] & 0x7F;
        if (count == 0 || count > sizeof(size_t) || n < 2 + count)
            return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | p[2 + i];
        header = 2 + count;
    }
    // header never exceeds n here, so the subtraction cannot wrap. Bytes after the value are
    // tolerated.
    return length <= n - header;
}

bool ParseTwelveDigits(const std::string& text, std::time_t& out) {
    if (text.size() != 12)
        return false;
    int v[6];
    for (int i = 0; i < 6; ++i) {
        char a = text[2 * i], b = text[2 * i + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9')
            return false;
        v[i] = (a - '0') * 10 + (b - '0');
    }
    std::tm tm{};
    // tm counts years from 1900 and months from 0: "250131120000" gives tm_year 125 and tm_mon 0.
    tm.tm_year = 2000 + v[0] - 1900;
    tm.tm_mon = v[1] - 1;
    tm.tm_mday = v[2];
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    tm.tm_sec = v[5];
    tm.tm_isdst = -1;  // the system decides daylight-saving time
    out = std::mktime(&tm);
    return true;
}

}  // namespace

bool CUtil::FindExtension(const char* oid, const zeva::platform::Certificate& cert, uint8_t* buffer,
                          size_t& size) {
    if (!oid)
        return false;
    const X509* x = cert.X509Cert();
    int count = X509_get_ext_count(x);
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* ext = X509_get_ext(x, i);
        char text[128];
        int len = OBJ_obj2txt(text, sizeof text, X509_EXTENSION_get_object(ext), 1);
        // OBJ_obj2txt returns the full length even when it truncates, so a length that reaches the
        // buffer size marks a cut text, which must not be compared.
        if (len <= 0 || len >= static_cast<int>(sizeof text) || std::strcmp(text, oid) != 0)
            continue;
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
        size_t needed = static_cast<size_t>(ASN1_STRING_length(value));
        if (buffer) {
            if (size < needed) {
                size = needed;
                return false;
            }
            std::memcpy(buffer, ASN1_STRING_get0_data(value), needed);
        }
        size = needed;
        return true;
    }
    return false;
}

bool CUtil::DecodeObject(const uint8_t* encoded, size_t count, int structType, void* structure,
                         size_t& size) {
    if (!encoded || count == 0 || structType != X509_BITS)
        return false;
    uint8_t tag = 0;
    size_t header = 0, length = 0;
    if (!ReadTagLength(encoded, count, tag, header, length) || tag != 0x03 || length == 0)
        return false;
    uint8_t unused = encoded[header];
    // The first content byte counts the unused bits in the last data byte, so it is at most 7, and
    // 0 when no data byte follows.
    if (unused > 7 || (length == 1 && unused != 0))
        return false;
    if (!structure) {
        size = sizeof(CertBitBlob);
        return true;
    }
    if (size < sizeof(CertBitBlob)) {
        size = sizeof(CertBitBlob);
        return false;
    }
    CertBitBlob blob;
    blob.cbData = length - 1;
    blob.pbData = encoded + header + 1;
    blob.cUnusedBits = unused;
    std::memcpy(structure, &blob, sizeof blob);
    size = sizeof(CertBitBlob);
    return true;
}

bool CUtil::GetKeyUsage(const zeva::platform::Certificate& cert, uint16_t& usage) {
    size_t size = 0;
    if (!FindExtension("2.5.29.15", cert, nullptr, size))
        return false;
    std::vector<uint8_t> value(size);
    if (!FindExtension("2.5.29.15", cert, value.data(), size))
        return false;
    size_t blobSize = 0;
    if (!DecodeObject(value.data(), value.size(), X509_BITS, nullptr, blobSize))
        return false;
    // blob.pbData points into value, so the bits are read while value is alive. For 03 02 05 A0
    // the blob holds the one byte A0 with 5 unused bits, and usage becomes 0x00A0.
    CertBitBlob blob;
    blobSize = sizeof blob;
    if (!DecodeObject(value.data(), value.size(), X509_BITS, &blob, blobSize) || blob.cbData == 0)
        return false;
    // The second byte holds decipherOnly; it goes above the first byte, never onto it.
    usage = blob.pbData[0];
    if (blob.cbData >= 2)
        usage = static_cast<uint16_t>(usage | (blob.pbData[1] << 8));
    return true;
}

bool CUtil::CheckValidity(const std::string& time, const std::string& notBefore,
                          const std::string& notAfter) {
    std::time_t t, from, to;
    if (!ParseTwelveDigits(time, t) || !ParseTwelveDigits(notBefore, from) ||
        !ParseTwelveDigits(notAfter, to))
        return false;
    return from <= t && t <= to;
}
