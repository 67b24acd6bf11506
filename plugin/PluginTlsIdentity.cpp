#include "plugin/PluginTlsIdentity.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/Util.h"
#include "platform/ini/Ini.h"
#include "platform/paths/FileSafety.h"
#include "platform/paths/Paths.h"
#include "plugin/Conversion.h"

namespace zp = zeva::platform;

namespace {

constexpr int kKeyBits = 2048;
constexpr long kValidDays = 825;
constexpr long kBackdateSeconds = 3600;  // clocks of the computer and a browser may differ a little

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

std::string Base64(const unsigned char* data, int size) {
    std::string out(static_cast<size_t>(4 * ((size + 2) / 3) + 1), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, size);
    out.resize(static_cast<size_t>(n));
    return out;
}

bool AddExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

}  // namespace

std::optional<PluginTlsSettings> MakePluginTlsIdentity() {
    Key key(EVP_RSA_gen(kKeyBits));
    Cert cert(X509_new());
    if (!key || !cert)
        return std::nullopt;
    // A random serial: a browser must never see two certificates with one issuer and serial.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return std::nullopt;
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
    BN_free(bn);
    X509_NAME* name = X509_get_subject_name(cert.get());
    ok = ok && X509_set_version(cert.get(), 2) == 1 &&
         X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds) != nullptr &&
         X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 24 * 3600) != nullptr &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0) == 1 &&
         X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                    reinterpret_cast<const unsigned char*>("ZEVA-MOLT local service"), -1, -1,
                                    0) == 1 &&
         X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1 &&
         AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
         AddExtension(cert.get(), NID_subject_key_identifier, "hash") &&
         X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok)
        return std::nullopt;

    PluginTlsSettings out;
    unsigned char* der = nullptr;
    int n = i2d_X509(cert.get(), &der);
    if (n <= 0)
        return std::nullopt;
    out.SSL_SERVER_CERT_B64 = Base64(der, n);
    OPENSSL_free(der);
    der = nullptr;
    n = i2d_PrivateKey(key.get(), &der);  // PKCS#1 for an RSA key
    if (n <= 0)
        return std::nullopt;
    out.SSL_SERVER_KEY_B64 = Base64(der, n);
    OPENSSL_clear_free(der, static_cast<size_t>(n));
    return out;
}

std::string PluginTlsCertificatePem(const std::string& certB64) {
    std::vector<unsigned char> der(certB64.size());
    int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(certB64.data()),
                            static_cast<int>(certB64.size()));
    if (n <= 0)
        return {};
    // EVP_DecodeBlock counts the padding as zero bytes; d2i stops at the certificate's own end.
    const unsigned char* p = der.data();
    Cert cert(d2i_X509(nullptr, &p, n));
    if (!cert)
        return {};
    BIO* bio = BIO_new(BIO_s_mem());
    std::string pem;
    if (bio && PEM_write_bio_X509(bio, cert.get()) == 1) {
        char* data = nullptr;
        long size = BIO_get_mem_data(bio, &data);
        pem.assign(data, static_cast<size_t>(size));
    }
    BIO_free(bio);
    return pem;
}

namespace {

// Writes a new file that only its owner can read; false when it exists or cannot be written.
bool WriteNewFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

// At the first start the program makes its own key and certificate, as the set-up script does.
PluginTlsSettings MakeTlsFile(const std::filesystem::path& path) {
    std::optional<PluginTlsSettings> made = MakePluginTlsIdentity();
    if (!made) {
        ZEVA_LOG_ERROR("cannot make the TLS key and certificate of the plug-in service");
        return {};
    }
    std::error_code ec;
    // The folder of the settings and of the private key: only its owner enters it.
    zeva::platform::MakePrivateFolder(path.parent_path());
    std::string text = "[SSL]\nSSL_SERVER_CERT_B64=" + made->SSL_SERVER_CERT_B64 +
                       "\nSSL_SERVER_KEY_B64=" + made->SSL_SERVER_KEY_B64 + "\n";
    const bool written = WriteNewFile(path, text, 0600);
    OPENSSL_cleanse(text.data(), text.size());
    if (!written) {
        ZEVA_LOG_ERROR("cannot write %s", path.c_str());
        return {};
    }
    // The certificate alone, for the command that makes browsers trust it.
    std::filesystem::path crt = path;
    crt.replace_extension(".crt");
    std::filesystem::remove(crt, ec);
    WriteNewFile(crt, PluginTlsCertificatePem(made->SSL_SERVER_CERT_B64), 0644);
    return *made;
}

// Both values decode: a certificate and a private key that belongs to it.
bool HoldsKeyAndCertificate(const PluginTlsSettings& s) {
    // Decoded as the listener decodes them.
    auto decode = [](const std::string& b64) {
        int size = 0;
        Base64ToBytes(b64.c_str(), static_cast<int>(b64.size()), nullptr, &size);
        std::vector<unsigned char> der(size > 0 ? static_cast<size_t>(size) : 0);
        if (der.empty() || !Base64ToBytes(b64.c_str(), static_cast<int>(b64.size()), der.data(), &size))
            return std::vector<unsigned char>();
        der.resize(static_cast<size_t>(size));
        return der;
    };
    std::vector<unsigned char> certDer = decode(s.SSL_SERVER_CERT_B64);
    std::vector<unsigned char> keyDer = decode(s.SSL_SERVER_KEY_B64);
    const unsigned char* p = certDer.data();
    Cert cert(certDer.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(certDer.size())));
    p = keyDer.data();
    // The listener takes an RSA key.
    Key key(keyDer.empty() ? nullptr
                           : d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(keyDer.size())));
    if (!keyDer.empty())
        OPENSSL_cleanse(keyDer.data(), keyDer.size());
    const bool ok = cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
    ERR_clear_error();
    return ok;
}

}  // namespace

PluginTlsSettings LoadPluginTlsSettings() {
    static constexpr char kPortClosed[] = "; the HTTPS port stays closed";
    PluginTlsSettings s;
    auto native = zp::SettingsFilePath(CUtil::GetAppDataFolder() + PLUGIN_TLS_FILE, kPortClosed);
    if (!native)
        return s;
    struct stat st {};
    if (::stat(native->c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return MakeTlsFile(*native);
        zp::ReportIgnoredFile(*native, "cannot be read: " + std::string(std::strerror(error)) + kPortClosed);
        return s;
    }
    // Whatever is wrong with the file, it stays as it is (its owner may want the key back) and
    // the service goes on without its HTTPS port.
    if (!S_ISREG(st.st_mode)) {
        zp::ReportIgnoredFile(*native, std::string("is not a regular file") + kPortClosed);
        return s;
    }
    if ((st.st_mode & 0077) != 0) {
        // Whoever could read the key could pose as this service to the user's browsers.
        ZEVA_LOG_ERROR("%s is readable by others than its owner: the HTTPS port stays closed",
                       native->c_str());
        return s;
    }
    auto ini = zp::IniFile::Load(*native);
    if (!ini)
        return s;
    s.SSL_SERVER_CERT_B64 = ini->GetString("SSL", "SSL_SERVER_CERT_B64", "");
    s.SSL_SERVER_KEY_B64 = ini->GetString("SSL", "SSL_SERVER_KEY_B64", "");
    if (!HoldsKeyAndCertificate(s)) {
        zp::ReportIgnoredFile(*native, std::string("holds no usable key and certificate") + kPortClosed);
        OPENSSL_cleanse(s.SSL_SERVER_KEY_B64.data(), s.SSL_SERVER_KEY_B64.size());
        return {};
    }
    return s;
}
