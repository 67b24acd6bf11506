/*
 * Makes software tokens on disk and imitates plugging them in and out. MakeToken checks the
 * request, generates keys and certificates, and writes a token folder that starts out marked
 * absent. PlugToken then clears the mark and publishes a USB device entry under the sysfs root,
 * and UnplugToken undoes both. A token has to be made before it can be plugged. The public
 * operations return an empty string for success and an error text otherwise, and share no state
 * but the files.
 */
#include "softtoken/common/TokenMaker.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <system_error>

#include <unistd.h>

#include "platform/paths/Paths.h"
#include "softtoken/common/SoftToken.h"

namespace softtoken {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// The name becomes a folder name, so separators and the dot folders are refused. "fail" and
// "calls" are refused because the family folder uses them for fault injection and counting.
bool ValidName(const std::string& text) {
    if (text.empty() || text == "." || text == ".." || text == "fail" || text == "calls")
        return false;
    for (char c : text)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

bool ValidFamily(const std::string& family) {
    return family == "SKF" || family == "CSP" || family == "HNXA";
}

// Any algorithm but "sm2" yields an RSA key, so MakeToken checks the text first. The cast is
// needed because the function is variadic and reads the RSA bit count as a size_t. The result is
// null when generation fails.
KeyPtr NewKey(const std::string& alg) {
    EVP_PKEY* key = alg == "sm2" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")
                                 : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    return KeyPtr(key, EVP_PKEY_free);
}

bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    // X509_add_ext stores its own copy, so the extension is freed here whether or not it was
    // added; -1 appends it at the end.
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Builds one certificate for the key and signs it with caKey; "signing" only picks the key usage.
// A failed step returns a null pointer, and the half-built certificate is freed.
CertPtr Issue(const TokenSpec& spec, EVP_PKEY* key, EVP_PKEY* caKey, bool signing) {
    CertPtr cert(X509_new(), X509_free);
    if (!cert)
        return cert;
    unsigned char serial[16];
    RAND_bytes(serial, sizeof(serial));
    // Clearing the top bit keeps the serial within 16 bytes in DER: a first byte of 0xFF becomes
    // 0x7F, where a set top bit would need an extra leading zero to stay positive.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
    // Writes into the serial number object the certificate already owns, so just the BIGNUM needs
    // freeing.
    bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);

    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME* issuer = X509_get_issuer_name(cert.get());
    auto text = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.c_str()); };
    // Version value 2 means X.509 v3, which extensions require. Both validity offsets count in
    // days from now: -1 and 365 give a start 86400 seconds ago and an end 365 days ahead. The
    // chain stops at the first failing step.
    ok = ok && X509_set_version(cert.get(), 2) &&
         X509_NAME_add_entry_by_txt(subject, "C", MBSTRING_UTF8, text("CN"), -1, -1, 0) &&
         X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, text(spec.holder), -1, -1, 0) &&
         X509_NAME_add_entry_by_txt(issuer, "C", MBSTRING_UTF8, text("CN"), -1, -1, 0) &&
         X509_NAME_add_entry_by_txt(issuer, "O", MBSTRING_UTF8, text(spec.issuer), -1, -1, 0) &&
         X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8, text(spec.issuer), -1, -1, 0) &&
         X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(spec.validFromDays) * 86400) &&
         X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(spec.validDays) * 86400) &&
         X509_set_pubkey(cert.get(), key) &&
         AddExt(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         AddExt(cert.get(), cert.get(), NID_key_usage,
                signing ? "critical,digitalSignature,nonRepudiation"
                        : "critical,keyEncipherment,dataEncipherment,keyAgreement");
    const EVP_MD* md = spec.alg == "sm2" ? EVP_sm3() : EVP_sha256();
    // Signing comes last because the signature covers all the fields set above; a later change
    // would invalidate it.
    ok = ok && X509_sign(cert.get(), caKey, md) > 0;
    if (!ok)
        cert.reset();
    return cert;
}

// With a null output pointer i2d_X509 allocates the buffer itself, which is why it is copied and
// then released with OPENSSL_free.
std::string Der(X509* cert) {
    unsigned char* out = nullptr;
    int len = i2d_X509(cert, &out);
    if (len <= 0)
        return {};
    std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(len));
    OPENSSL_free(out);
    return der;
}

std::string Pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    std::string pem;
    if (PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        // The data pointer refers to memory inside the BIO, so the text is copied before BIO_free.
        long len = BIO_get_mem_data(bio, &data);
        pem.assign(data, static_cast<size_t>(len));
    }
    BIO_free(bio);
    return pem;
}

// Limits the file to its owner; failing to set the mode counts as failing to write.
bool WritePrivate(const fs::path& file, const std::string& text) {
    if (!WriteText(file, text))
        return false;
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
    return !ec;
}

}  // namespace

// Any family other than CSP and HNXA gets the last pair; MakeToken has already refused unknown
// ones.
void DefaultIds(const std::string& family, std::string& vid, std::string& pid) {
    if (family == "CSP") {
        vid = "1d99";
        pid = "0001";
    } else if (family == "HNXA") {
        vid = "2012";
        pid = "0001";
    } else {
        vid = "5448";
        pid = "0004";
    }
}

fs::path TokenFolder(const std::string& family, const std::string& name) {
    return FamilyFolder(family) / name;
}

// Family and name are joined and lowercased: "SKF" and "Tok1" give "skf-tok1". PlugToken and
// UnplugToken must both use this to meet at the same entry.
fs::path SysfsEntry(const std::string& family, const std::string& name) {
    std::string entry = family + "-" + name;
    for (auto& c : entry)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return zeva::platform::SysfsRoot() / "bus" / "usb" / "devices" / entry;
}

std::string MakeToken(const TokenSpec& spec) {
    if (!ValidFamily(spec.family))
        return "unknown family (SKF, CSP or HNXA): " + spec.family;
    if (!ValidName(spec.name))
        return "a token name is letters, digits, '-', '_' and '.': " + spec.name;
    if (spec.alg != "rsa" && spec.alg != "sm2")
        return "unknown algorithm (rsa or sm2): " + spec.alg;
    // Both values count from today, so they compare directly: start 10 and end 10 leave no
    // validity and are refused.
    if (spec.validDays <= spec.validFromDays)
        return "the validity ends before it starts";

    // Keys and certificates are made before the disk is touched, so a failure here leaves an
    // existing token of that name as it was. The CA key signs both certificates and is not written
    // to the folder.
    KeyPtr caKey = NewKey(spec.alg), signKey = NewKey(spec.alg), encKey = NewKey(spec.alg);
    if (!caKey || !signKey || !encKey)
        return "key generation failed";
    CertPtr signCert = Issue(spec, signKey.get(), caKey.get(), true);
    CertPtr encCert = Issue(spec, encKey.get(), caKey.get(), false);
    if (!signCert || !encCert)
        return "certificate generation failed";

    fs::path dir = TokenFolder(spec.family, spec.name);
    std::error_code ec;
    // Making a token again under the same name replaces it whole, including its PIN, counter and
    // certificates.
    fs::remove_all(dir, ec);
    std::string vid = spec.vid, pid = spec.pid, dvid, dpid;
    DefaultIds(spec.family, dvid, dpid);
    if (vid.empty())
        vid = dvid;
    if (pid.empty())
        pid = dpid;

    // The chain stops at the first file that cannot be written, and later steps are skipped
    // through ok. The retry counter starts at its maximum. An empty serial becomes "ZV" plus the
    // name, so "tok1" gets "ZVtok1".
    bool ok = WriteText(dir / "serial", spec.serial.empty() ? "ZV" + spec.name : spec.serial) &&
              WriteText(dir / "pcode", std::to_string(spec.productCode)) &&
              WritePrivate(dir / "pin", spec.pin) &&
              WriteText(dir / "maxretry", std::to_string(spec.maxRetry)) &&
              WriteText(dir / "retry", std::to_string(spec.maxRetry)) && WriteText(dir / "vid", vid) &&
              WriteText(dir / "pid", pid) &&
              WriteText(dir / "csp", spec.csp.empty() ? "Excelsecu CSP for BEXTRO V1.0" : spec.csp) &&
              WriteText(dir / "absent", "");  // made unplugged
    std::string sign = Der(signCert.get()), enc = Der(encCert.get());
    // An SKF token holds both key pairs in one container. The other families get a container per
    // pair, such as "tok1_SIG" and "tok1_ENC", each with one certificate only.
    if (spec.family == "SKF") {
        fs::path c = dir / "apps" / "ZEVA_APP" / "ZEVA_CON";
        ok = ok && WriteText(c / "type", spec.alg == "sm2" ? "2" : "1") && WriteText(c / "sign.der", sign) &&
             WriteText(c / "enc.der", enc) && WritePrivate(c / "sign.key", Pem(signKey.get())) &&
             WritePrivate(c / "enc.key", Pem(encKey.get()));
    } else {
        fs::path app = dir / "apps" / "DEFAULT";
        fs::path s = app / (spec.name + "_SIG"), e = app / (spec.name + "_ENC");
        std::string type = spec.alg == "sm2" ? "2" : "1";
        ok = ok && WriteText(s / "type", type) && WriteText(s / "sign.der", sign) &&
             WritePrivate(s / "sign.key", Pem(signKey.get())) && WriteText(e / "type", type) &&
             WriteText(e / "enc.der", enc) && WritePrivate(e / "enc.key", Pem(encKey.get()));
    }
    return ok ? "" : "cannot write the token folder " + dir.string();
}

namespace {

// The folder of a token that was made; an error text when there is none.
std::string MadeToken(const std::string& family, const std::string& name, fs::path& dir) {
    // The names are checked before a path is built from them; on this error dir stays unset.
    if (!ValidFamily(family) || !ValidName(name))
        return "no such token";
    dir = TokenFolder(family, name);
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return "no such token: " + dir.string();
    return "";
}

}  // namespace

std::string PlugToken(const std::string& family, const std::string& name) {
    fs::path dir;
    if (std::string error = MadeToken(family, name, dir); !error.empty())
        return error;
    // Usable before the system sees it, as a real token is.
    std::error_code ec;
    // Removing a mark that is not there is no error, so plugging a plugged token goes through and
    // refreshes its entry.
    fs::remove(dir / "absent", ec);
    if (ec)
        return "cannot remove the absent mark";
    const fs::path entry = SysfsEntry(family, name);
    // A new entry is made under a hidden name and renamed into place, so that a watcher of the
    // folder never sees it half written; one already there is rewritten in place.
    const bool fresh = !fs::exists(entry, ec);
    const fs::path target = fresh ? entry.parent_path() / ("." + entry.filename().string()) : entry;
    // Clears what an interrupted earlier run may have left under the hidden name, such as
    // ".skf-tok1".
    if (fresh)
        fs::remove_all(target, ec);
    // The identifiers are copied from the token folder, so edits to its vid, pid or serial files
    // show up at the next plug.
    if (!WriteText(target / "idVendor", ReadText(dir / "vid")) ||
        !WriteText(target / "idProduct", ReadText(dir / "pid")) ||
        !WriteText(target / "serial", ReadText(dir / "serial")))
        return "cannot write " + target.string();
    if (fresh) {
        fs::rename(target, entry, ec);
        if (ec)
            return "cannot write " + entry.string();
    }
    return "";
}

std::string UnplugToken(const std::string& family, const std::string& name) {
    fs::path dir;
    if (std::string error = MadeToken(family, name, dir); !error.empty())
        return error;
    // The mark comes first: open handles already fail with SAR_DEVICE_REMOVED by the time the
    // device entry disappears.
    if (!WriteText(dir / "absent", ""))
        return "cannot mark the token absent";
    // The entry leaves under a hidden name in one step and is deleted there: removed file by file
    // in place, a watcher's scan could meet it without its serial and take it for another device.
    const fs::path entry = SysfsEntry(family, name);
    std::error_code ec;
    // No entry means the token was not plugged in, which counts as success.
    if (!fs::exists(entry, ec))
        return "";
    // The process id keeps two processes from choosing the same name, for example
    // ".skf-tok1.gone.4321".
    const fs::path gone =
        entry.parent_path() / ("." + entry.filename().string() + ".gone." + std::to_string(getpid()));
    // A leftover folder with this name would make the rename fail if it held files.
    fs::remove_all(gone, ec);
    fs::rename(entry, gone, ec);
    if (ec)
        return "cannot remove the sysfs entry";
    fs::remove_all(gone, ec);
    return ec ? "cannot remove the sysfs entry" : "";
}

}  // namespace softtoken
