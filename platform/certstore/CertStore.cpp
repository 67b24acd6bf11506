#include "platform/certstore/CertStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/asn1.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <system_error>

#include "platform/paths/FileSafety.h"
#include "platform/paths/Paths.h"
#include "platform/text/AsciiText.h"

namespace zeva::platform {

namespace {

constexpr std::array<const char*, 4> kStoreNames = {"MY", "CA", "Root", "ADDRESSBOOK"};
constexpr const char* kLockFile = ".lock";
constexpr size_t kSequenceDigits = 10;
// A certificate or its properties take a few kilobytes; a file this large is none of them.
constexpr size_t kMaxStoreFileBytes = 1u << 20;

// An flock on the store's lock file for the scope. flock locks belong to the open file, so two
// threads of one process that each open the file exclude each other just as two processes do.
class StoreLock {
public:
    StoreLock(const fs::path& dir, bool exclusive) {
        fd_ = ::open((dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return;
        while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~StoreLock() {
        if (fd_ >= 0)
            ::close(fd_);  // closing releases the lock
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool IsSequence(const std::string& stem) {
    return stem.size() == kSequenceDigits &&
           std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Property texts are UTF-8 with control characters, '%' and '=' written as %XX, so that one line
// holds one value whatever the text.
std::string Escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '%' || c == '=') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string FormatProperties(const std::optional<KeyProvInfo>& info) {
    if (!info)
        return std::string();
    std::ostringstream out;
    out << "ContainerName=" << Escape(info->container) << "\n"
        << "ProviderName=" << Escape(info->provider) << "\n"
        << "ProviderType=" << info->provType << "\n"
        << "Flags=" << info->flags << "\n"
        << "KeySpec=" << info->keySpec << "\n";
    return out.str();
}

std::optional<uint32_t> ParseNumber(const std::string& text) {
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

// A property file without a complete, well-formed key-provider record gives no key-provider
// information: a damaged file must not tie a certificate to a provider it never named.
std::optional<KeyProvInfo> ParseProperties(const std::string& text) {
    KeyProvInfo info;
    int seen = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (key == "ContainerName") {
            info.container = Unescape(value);
            seen |= 1;
        } else if (key == "ProviderName") {
            info.provider = Unescape(value);
            seen |= 2;
        } else if (auto n = ParseNumber(value)) {
            if (key == "ProviderType") {
                info.provType = *n;
                seen |= 4;
            } else if (key == "Flags") {
                info.flags = *n;
                seen |= 8;
            } else if (key == "KeySpec") {
                info.keySpec = *n;
                seen |= 16;
            }
        }
    }
    if (seen != 31)
        return std::nullopt;
    return info;
}

// A store file is read only when it is a regular file of a sane size: a FIFO or a link to a
// device in its place reads as a missing entry, told once in the log and never written over.
bool ReadAll(const fs::path& path, std::string& out) {
    LocalFile read = ReadLocalFile(path, kMaxStoreFileBytes);
    if (read.status == LocalFile::Status::Refused)
        ReportIgnoredFile(path, read.why);
    out = std::move(read.bytes);
    return read.status == LocalFile::Status::Read;
}

// An entry's property file goes with it, unless it is something the store never wrote (it was
// ignored when read): that stays for its owner to look at.
void RemovePropertyFile(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(file.c_str());
}

// The writer of a temporary store file: the shared naming, or the ".tmp-<pid>-<n>-<name>" one of
// earlier versions.
std::optional<pid_t> StoreTempWriter(std::string_view name) {
    if (std::optional<pid_t> writer = TempWriter(name))
        return writer;
    if (!name.starts_with(".tmp-"))
        return std::nullopt;
    const std::size_t dash = name.find('-', 5);
    if (dash == std::string_view::npos || dash == 5 || dash - 5 > 9)
        return std::nullopt;
    const std::string_view pid = name.substr(5, dash - 5);
    if (!std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<pid_t>(std::stoi(std::string(pid)));
}

std::string SequenceName(uint64_t seq) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llu", static_cast<int>(kSequenceDigits),
                  static_cast<unsigned long long>(seq));
    return buf;
}

// Entry names (sequence texts) present in the folder, sorted; `withProps` also counts entries that
// have only a property file (left by an interrupted write), so that their numbers are not reused.
std::vector<std::string> EntryNames(const fs::path& dir, bool withProps) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path p = it->path();
        std::string ext = p.extension().string();
        std::string stem = p.stem().string();
        if (!IsSequence(stem))
            continue;
        if (ext == ".cer" || (withProps && ext == ".prop"))
            names.push_back(stem);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

// ---- Certificate ----

std::shared_ptr<Certificate> Certificate::FromDer(const void* der, size_t len) {
    if (!der || len == 0 || len > static_cast<size_t>(LONG_MAX))
        return nullptr;
    const unsigned char* p = static_cast<const unsigned char*>(der);
    const unsigned char* start = p;
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(len));
    if (!x)
        return nullptr;
    std::shared_ptr<Certificate> cert(new Certificate());
    cert->x509_ = x;
    cert->der_.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start));
    return cert;
}

Certificate::~Certificate() {
    X509_free(x509_);
}

namespace {

// The issuer's encoding as it stands in the certificate. Names are compared by these bytes, not by
// a canonical form that would fold case and spaces.
std::string IssuerBytes(const X509* x) {
    unsigned char* der = nullptr;
    int len = i2d_X509_NAME(X509_get_issuer_name(x), &der);
    if (len <= 0)
        return std::string();
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    return out;
}

}  // namespace

bool Certificate::SameIssuerAndSerial(const Certificate& other) const {
    std::string mine = IssuerBytes(x509_);
    if (mine.empty() || mine != IssuerBytes(other.x509_))
        return false;
    return ASN1_INTEGER_cmp(X509_get0_serialNumber(x509_), X509_get0_serialNumber(other.x509_)) == 0;
}

// ---- CertStore ----

fs::path CurrentUserStoresFolder() {
    return SystemRoot() / "certstores" / "CurrentUser";
}

std::optional<CertStore> CertStore::OpenCurrentUser(std::string_view name) {
    for (const char* known : kStoreNames) {
        if (!EqualsNoCase(name, known))
            continue;
        fs::path dir = CurrentUserStoresFolder() / known;
        // Certificates with their key providers: only their owner reads them.
        if (!MakePrivateFolder(dir))
            return std::nullopt;
        // Temporary files of writers killed before their rename go when the store is opened; a
        // store holds a few dozen files at most.
        RemoveStaleTemps(dir, StoreTempWriter);
        return CertStore(known, dir);
    }
    return std::nullopt;
}

std::vector<CertificatePtr> CertStore::Certificates() const {
    std::vector<CertificatePtr> out;
    StoreLock lock(dir_, false);
    if (!lock.held())
        return out;
    for (const std::string& entry : EntryNames(dir_, false)) {
        std::string der;
        if (!ReadAll(dir_ / (entry + ".cer"), der))
            continue;
        CertificatePtr cert = Certificate::FromDer(der);
        if (!cert) {
            ReportIgnoredFile(dir_ / (entry + ".cer"), "is no certificate");
            continue;
        }
        std::string props;
        if (ReadAll(dir_ / (entry + ".prop"), props)) {
            cert->keyProv_ = ParseProperties(props);
            if (!cert->keyProv_)
                ReportIgnoredFile(dir_ / (entry + ".prop"), "cannot be parsed");
        }
        cert->entry_ = entry;
        out.push_back(std::move(cert));
    }
    return out;
}

CertificatePtr CertStore::FindEqual(const Certificate& cert) const {
    for (CertificatePtr& c : Certificates())
        if (c->SameIssuerAndSerial(cert))
            return c;
    return nullptr;
}

bool CertStore::AddReplaceExisting(const Certificate& cert) {
    StoreLock lock(dir_, true);
    if (!lock.held())
        return false;

    std::vector<std::string> all = EntryNames(dir_, true);
    uint64_t next = all.empty() ? 1 : std::stoull(all.back()) + 1;
    std::string entry = SequenceName(next);

    // Which entries the new one replaces, found before anything is written.
    std::vector<std::string> replaced;
    for (const std::string& name : EntryNames(dir_, false)) {
        std::string der;
        if (!ReadAll(dir_ / (name + ".cer"), der))
            continue;
        CertificatePtr old = Certificate::FromDer(der);
        if (old && old->SameIssuerAndSerial(cert))
            replaced.push_back(name);
    }

    // The property file goes first; the certificate's rename commits the entry.
    std::string props = FormatProperties(cert.keyProv_);
    if (!props.empty() && WriteReplacing(dir_ / (entry + ".prop"), props, 0600) != ReplaceResult::Written)
        return false;
    if (WriteReplacing(dir_ / (entry + ".cer"), cert.der_, 0600) != ReplaceResult::Written) {
        ::unlink((dir_ / (entry + ".prop")).c_str());
        return false;
    }
    for (const std::string& name : replaced) {
        ::unlink((dir_ / (name + ".cer")).c_str());
        RemovePropertyFile(dir_ / (name + ".prop"));
    }
    return true;
}

bool CertStore::Delete(const Certificate& entry) {
    if (!IsSequence(entry.entry_))
        return false;
    StoreLock lock(dir_, true);
    if (!lock.held())
        return false;
    fs::path cer = dir_ / (entry.entry_ + ".cer");
    // Numbers of deleted entries can come back; only the very certificate is removed.
    std::string der;
    if (!ReadAll(cer, der) || der != entry.der_)
        return false;
    if (::unlink(cer.c_str()) != 0)
        return false;
    RemovePropertyFile(dir_ / (entry.entry_ + ".prop"));
    return true;
}

}  // namespace zeva::platform
