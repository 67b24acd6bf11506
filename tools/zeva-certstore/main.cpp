// zeva-certstore: lists, shows, adds and deletes entries of the current user's certificate stores.
//
//   zeva-certstore list [<store>]              every store, or one: entry, serial, subject, provider
//   zeva-certstore show <store> <entry>        the fields of one certificate and its key provider
//   zeva-certstore add <store> <file> [--csp <name> --container <name> [--keyspec 1|2]]
//                                              a DER or PEM certificate; with --csp it is tied to
//                                              that provider's container (provider type 1,
//                                              key spec 2 unless given)
//   zeva-certstore delete <store> <entry>
//
// <store> is MY, CA, Root or ADDRESSBOOK (any case); <entry> is the number "list" shows. The
// stores are the ones under ZEVA_SYSTEM_ROOT. The exit code is 0 on success, 1 when an entry is
// missing or a certificate cannot be read or stored, 2 on a usage error.
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Util.h"
#include "platform/certstore/CertStore.h"
#include "platform/paths/Paths.h"
#include "tokens/CertFields.h"

using namespace zeva::platform;

namespace {

// "list" without a store prints them in this order.
constexpr const char* kStores[] = {"MY", "CA", "Root", "ADDRESSBOOK"};

// Returns the exit code for usage errors, so callers can end with "return Usage()".
int Usage() {
    std::fprintf(
        stderr,
        "usage: zeva-certstore list [<store>]\n"
        "       zeva-certstore show <store> <entry>\n"
        "       zeva-certstore add <store> <file> [--csp <name> --container <name> [--keyspec 1|2]]\n"
        "       zeva-certstore delete <store> <entry>\n"
        "stores: MY, CA, Root, ADDRESSBOOK\n");
    return 2;
}

// Prints the error itself; callers only have to turn an empty result into exit code 1.
std::optional<CertStore> OpenStore(const std::string& name) {
    std::optional<CertStore> store = CertStore::OpenCurrentUser(name);
    if (!store)
        std::fprintf(stderr, "zeva-certstore: no store \"%s\"\n", name.c_str());
    return store;
}

// Entries may be given with or without their leading zeros.
CertificatePtr FindEntry(const CertStore& store, const std::string& entry) {
    std::string wanted = entry;
    // The last character is kept even if it is a zero: "0007" becomes "7" and "000" becomes "0".
    // The stored name is shortened the same way below, so both sides compare alike.
    while (wanted.size() > 1 && wanted[0] == '0')
        wanted.erase(0, 1);
    for (CertificatePtr& cert : store.Certificates()) {
        std::string name = cert->EntryName();
        while (name.size() > 1 && name[0] == '0')
            name.erase(0, 1);
        if (name == wanted)
            return cert;
    }
    std::fprintf(stderr, "zeva-certstore: no entry %s in %s\n", entry.c_str(), store.Name().c_str());
    return nullptr;
}

// Pads the label to 14 columns so that the values line up; "Provider type:" fills them exactly.
void PrintLine(const char* label, const std::string& value) {
    std::printf("%-14s %s\n", label, value.c_str());
}

// Ends at the first store that cannot be opened; lines of the stores before it are already printed
// by then.
int List(const std::vector<std::string>& stores) {
    for (const std::string& name : stores) {
        std::optional<CertStore> store = OpenStore(name);
        if (!store)
            return 1;
        for (const CertificatePtr& cert : store->Certificates()) {
            std::string line = store->Name() + "\t" + cert->EntryName() + "\t" +
                               GetSerialNumberHex(cert->Der()) + "\t" + GetSubjectName(cert->Der());
            // Only a certificate tied to a key container gets this fifth field.
            if (cert->KeyProv())
                line += "\t[" + cert->KeyProv()->provider + "]";
            std::printf("%s\n", line.c_str());
        }
    }
    return 0;
}

int Show(const std::string& storeName, const std::string& entry) {
    std::optional<CertStore> store = OpenStore(storeName);
    if (!store)
        return 1;
    CertificatePtr cert = FindEntry(*store, entry);
    if (!cert)
        return 1;
    const std::string& der = cert->Der();
    PrintLine("Subject:", GetSubjectDN(der));
    PrintLine("Issuer:", GetIssuerDN(der));
    PrintLine("Serial:", GetSerialNumberHex(der));
    PrintLine("Not before:", GetNotBeforeText(der));
    PrintLine("Not after:", GetNotAfterText(der));
    PrintLine("Days left:", std::to_string(GetDaysToExpiry(der)));
    PrintLine("Algorithm:", GetSignatureAlgorithmName(der));
    // X.509 counts versions from zero, so a v3 certificate holds 2 and is shown as 3.
    PrintLine("Version:", std::to_string(GetCertVersion(der) + 1));
    uint16_t usage = 0;
    // The line is left out when GetKeyUsage gives no value. Otherwise four hex digits are printed,
    // such as 0x00C0.
    if (CUtil::GetKeyUsage(*cert, usage)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%04X", usage);
        PrintLine("Key usage:", buf);
    }
    if (const auto& info = cert->KeyProv()) {
        PrintLine("Provider:", info->provider);
        PrintLine("Container:", info->container);
        PrintLine("Provider type:", std::to_string(info->provType));
        PrintLine("Key spec:", std::to_string(info->keySpec));
    }
    return 0;
}

// A certificate file, DER or PEM.
CertificatePtr ReadCertificateFile(const std::string& text) {
    // If NativePath gives nothing, the text is used as it stands and opening the file decides.
    std::optional<fs::path> path = NativePath(text);
    std::ifstream in(path ? *path : fs::path(text), std::ios::binary);
    if (!in)
        return nullptr;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string data = bytes.str();
    // DER is tried first; only data that fails as DER is parsed as PEM below.
    if (CertificatePtr cert = Certificate::FromDer(data))
        return cert;
    BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    X509* x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    // BIO_free accepts null, so a failed allocation needs no branch of its own.
    BIO_free(bio);
    if (!x)
        return nullptr;
    // Starting from null makes i2d_X509 allocate the buffer, which is why OPENSSL_free has to
    // release it. Encoding the parsed PEM certificate as DER lets both kinds of file end in the
    // same FromDer.
    unsigned char* der = nullptr;
    int len = i2d_X509(x, &der);
    X509_free(x);
    CertificatePtr cert = len > 0 ? Certificate::FromDer(der, static_cast<size_t>(len)) : nullptr;
    OPENSSL_free(der);
    return cert;
}

int Add(const std::vector<std::string>& args) {
    std::string csp, container;
    uint32_t keySpec = kKeySpecSignature;
    bool tied = false;
    // Options follow the store and the file, so they start at index 2 and are read in pairs. With
    // "MY a.cer --csp P" the loop runs once, with i = 2 and the value at 3. A name without a
    // value, as in "MY a.cer --csp", is a usage error.
    for (size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return Usage();
        if (args[i] == "--csp") {
            csp = args[i + 1];
            tied = true;
        } else if (args[i] == "--container") {
            container = args[i + 1];
        } else if (args[i] == "--keyspec" && (args[i + 1] == "1" || args[i + 1] == "2")) {
            // The condition above lets only "1" or "2" through, so subtracting '0' from the one
            // character gives the number.
            keySpec = static_cast<uint32_t>(args[i + 1][0] - '0');
        } else {
            return Usage();
        }
    }
    // A container means nothing without its provider. This is checked after the loop because the
    // options may come in any order.
    if (!tied && !container.empty())
        return Usage();
    std::optional<CertStore> store = OpenStore(args[0]);
    if (!store)
        return 1;
    CertificatePtr cert = ReadCertificateFile(args[1]);
    if (!cert) {
        std::fprintf(stderr, "zeva-certstore: %s is no certificate\n", args[1].c_str());
        return 1;
    }
    // The link to the key has to be on the certificate before the store is given it.
    if (tied)
        cert->SetKeyProv(KeyProvInfo{container, csp, kProvRsaFull, 0, keySpec});
    if (!store->AddReplaceExisting(*cert)) {
        std::fprintf(stderr, "zeva-certstore: cannot write to %s\n", store->Name().c_str());
        return 1;
    }
    return 0;
}

// A missing entry and a failed deletion both give 1; FindEntry prints a message for the first.
int Delete(const std::string& storeName, const std::string& entry) {
    std::optional<CertStore> store = OpenStore(storeName);
    if (!store)
        return 1;
    CertificatePtr cert = FindEntry(*store, entry);
    return cert && store->Delete(*cert) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    std::string command = argv[1];
    // argc is at least 2 here, so the range is valid, and empty when only the command was given.
    std::vector<std::string> args(argv + 2, argv + argc);
    // Argument counts are checked here, so the handlers can index args directly. A known command
    // with a wrong count falls through to the usage text, just like an unknown command.
    if (command == "list" && args.size() <= 1)
        return args.empty() ? List({std::begin(kStores), std::end(kStores)}) : List({args[0]});
    if (command == "show" && args.size() == 2)
        return Show(args[0], args[1]);
    if (command == "add" && args.size() >= 2)
        return Add(args);
    if (command == "delete" && args.size() == 2)
        return Delete(args[0], args[1]);
    return Usage();
}
