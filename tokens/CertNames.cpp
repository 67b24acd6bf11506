/*
 * Turns the names inside a parsed certificate into UTF-8 text, either as one short display name or
 * as a full distinguished name. Attribute types are recognised by their dotted OID text, so
 * OidText stands behind both the attribute lookup and the keys of the long form. StringValue does
 * the conversion of values for both paths; they differ in what they make of a value that is no
 * string: empty text for display, hexadecimal in a distinguished name. The functions keep no state
 * between calls.
 */
#include "tokens/CertNames.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <optional>

namespace zeva::tokens {

namespace {

// An attribute value as UTF-8 text; nullopt for a value that is no string.
std::optional<std::string> StringValue(const ASN1_STRING* value) {
    unsigned char* utf8 = nullptr;
    // OpenSSL allocates the buffer and reports a failure as a negative length. Zero is a valid,
    // empty string, and the buffer has to be released with OPENSSL_free once it is copied.
    int len = ASN1_STRING_to_UTF8(&utf8, value);
    if (len < 0)
        return std::nullopt;
    std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
    return out;
}

// Folds a value that is no string into the empty text, which lets SimpleDisplayName treat it like
// a missing attribute and try the next one.
std::string EntryText(const X509_NAME_ENTRY* entry) {
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    if (auto s = StringValue(value))
        return *s;
    return std::string();
}

struct KeyName {
    const char* oid;
    const char* key;
};

// The short keys of the X.500 name form.
constexpr KeyName kKeys[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.4", "SN"},
    {"2.5.4.5", "SERIALNUMBER"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "S"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "T"},
    {"2.5.4.13", "Description"},
    {"2.5.4.17", "PostalCode"},
    {"2.5.4.18", "POBox"},
    {"2.5.4.20", "Phone"},
    {"2.5.4.42", "G"},
    {"2.5.4.43", "I"},
    {"2.5.4.46", "dnQualifier"},
    {"1.2.840.113549.1.9.1", "E"},
    {"0.9.2342.19200300.100.1.25", "DC"},
};

std::string KeyOf(const ASN1_OBJECT* obj) {
    std::string oid = OidText(obj);
    for (const KeyName& k : kKeys)
        if (oid == k.oid)
            return k.key;
    return "OID." + oid;
}

// The empty check has to come first, because front() and back() are undefined on an empty string.
// An empty value is quoted too and appears as CN="".
bool NeedsQuotes(const std::string& v) {
    if (v.empty())
        return true;
    if (v.front() == ' ' || v.back() == ' ')
        return true;
    return v.find_first_of(",+=\"\r\n<>#;") != std::string::npos;
}

std::string ValueForDn(const X509_NAME_ENTRY* entry) {
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    std::optional<std::string> text = StringValue(value);
    if (!text) {
        // Not a string: its bytes in hexadecimal after "#", as the X.500 form writes such values.
        return "#" + HexUpper(ASN1_STRING_get0_data(value), static_cast<size_t>(ASN1_STRING_length(value)));
    }
    if (!NeedsQuotes(*text))
        return *text;
    // Inner quotes are doubled: the value Acme, "X" becomes "Acme, ""X""" with the outer pair
    // added.
    std::string out = "\"";
    for (char c : *text) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The first pass looks for e-mail names and the second for DNS names, so an e-mail wins even when
// a DNS name is listed before it. Both loops run on while the result is empty, which skips entries
// that are empty or cannot be converted.
std::string AltNameText(const X509* cert, bool issuer) {
    int nid = issuer ? NID_issuer_alt_name : NID_subject_alt_name;
    // The decoded list belongs to this function and is freed below; null means there is no usable
    // extension.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, nid, nullptr, nullptr));
    if (!names)
        return std::string();
    std::string out;
    for (int pass = 0; pass < 2 && out.empty(); ++pass) {
        int wanted = pass == 0 ? GEN_EMAIL : GEN_DNS;
        for (int i = 0; i < sk_GENERAL_NAME_num(names) && out.empty(); ++i) {
            const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
            if (gn->type == wanted)
                out = StringValue(gn->d.ia5).value_or("");
        }
    }
    GENERAL_NAMES_free(names);
    return out;
}

}  // namespace

std::string OidText(const ASN1_OBJECT* obj) {
    char buf[128];
    // The final 1 asks for the dotted form even where OpenSSL knows a name. The result is the full
    // length needed, so 128 or more means the text in the buffer was truncated.
    int len = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    if (len <= 0 || len >= static_cast<int>(sizeof buf))
        return std::string();
    return std::string(buf, static_cast<size_t>(len));
}

std::string HexUpper(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 0x0F]);
    }
    return out;
}

// The search ends at the first entry of that type, even if its text comes out empty; a later entry
// of the same type is not tried.
std::string NameAttribute(const X509_NAME* name, const char* oid) {
    if (!name)
        return std::string();
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        if (OidText(X509_NAME_ENTRY_get_object(e)) == oid)
            return EntryText(e);
    }
    return std::string();
}

std::string SimpleDisplayName(const X509* cert, bool issuer) {
    if (!cert)
        return std::string();
    const X509_NAME* name = issuer ? X509_get_issuer_name(cert) : X509_get_subject_name(cert);
    for (const char* oid : {"2.5.4.3", "2.5.4.11", "2.5.4.10", "1.2.840.113549.1.9.1"}) {
        std::string v = NameAttribute(name, oid);
        if (!v.empty())
            return v;
    }
    std::string alt = AltNameText(cert, issuer);
    if (!alt.empty())
        return alt;
    // Last resort: the first attribute of whatever type, which may itself give an empty text.
    if (X509_NAME_entry_count(name) > 0)
        return EntryText(X509_NAME_get_entry(name, 0));
    return std::string();
}

std::string DistinguishedNameText(const X509_NAME* name) {
    if (!name)
        return std::string();
    std::string out;
    int lastSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        // Entries of one multi-valued part share a set number. Sets 0, 1, 1 give "C=CN, O=A +
        // CN=B".
        int set = X509_NAME_ENTRY_set(e);
        if (i > 0)
            out += (set == lastSet) ? " + " : ", ";
        lastSet = set;
        out += KeyOf(X509_NAME_ENTRY_get_object(e));
        out += "=";
        out += ValueForDn(e);
    }
    return out;
}

std::string CutUtf8(std::string text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    // text[end] is the first byte to be dropped, and it exists because the text is longer than the
    // limit. With two three-byte characters and a limit of 4, byte 4 is a continuation byte, so
    // end moves back to 3 and one whole character remains.
    size_t end = maxBytes;
    // Step back over continuation bytes to the start of the character that does not fit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

}  // namespace zeva::tokens
