// The current user's certificate stores and the store helpers over them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "platform/certstore/CertStore.h"
#include "platform/certstore/KeyProviders.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"
#include "tests/certs/CertMaker.h"
#include "tests/support/IgnoredFileLines.h"
#include "tests/support/TestSupport.h"
#include "tokens/CertFields.h"
#include "tokens/CertStoreHelpers.h"

using namespace zeva::test;
using namespace zeva::platform;

namespace {

// GoogleTest constructs a new fixture for each test, and folders_ with it. The tests compare whole
// store listings and entry numbers, so they depend on starting with empty stores.
class CertStoreTest : public ::testing::Test {
protected:
    // The serial is given as raw bytes, so "\x07" is serial 7. Together with the issuer it is what
    // the stores use to tell certificates apart, so a test that wants separate entries must vary
    // one of them. The key is the process's one RSA pair for all of them.
    static std::string Cert(const std::string& cn, const std::string& serial,
                            const std::string& issuer = "ZEVA") {
        CertSpec spec;
        spec.subject = {{"CN", cn}};
        spec.issuer = {{"O", "ZEVA CA"}, {"CN", issuer}};
        spec.serial = serial;
        return MakeCert(spec);
    }
    // The pointer is valid only as long as the string lives, which is why callers keep the DER
    // bytes in a named variable.
    static const uint8_t* P(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

    // Subject names of a store, in store order.
    static std::vector<std::string> Names(const char* store) {
        // The store is opened anew on each call, so the list reflects what is stored at that
        // moment. The result of opening is dereferenced unchecked, so the name has to be a known
        // store.
        std::vector<std::string> out;
        for (const CertificatePtr& c : CertStore::OpenCurrentUser(store)->Certificates())
            out.push_back(GetSubjectName(c->Der()));
        return out;
    }

    ScopedFolderMap folders_;
};

using Strings = std::vector<std::string>;

}  // namespace

// Types 1 and 2 have their own stores and the other values tried, a negative one included, end up
// in MY. Each row adds, finds and deletes its certificate, so the next row that shares MY starts
// without it.
TEST_F(CertStoreTest, StoreTypeSelectsTheStore) {
    const struct {
        int type;
        const char* store;
    } rows[] = {{1, "Root"}, {2, "CA"}, {0, "MY"}, {3, "MY"}, {-1, "MY"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        // The serials are the type plus 10, so -1 gives 9 and 3 gives 13: different for each row
        // and never zero or negative.
        std::string der =
            Cert("t" + std::to_string(row.type), std::string(1, static_cast<char>(row.type + 10)));
        ASSERT_TRUE(AddCertToSystemStore(P(der), der.size(), row.type));
        EXPECT_TRUE(IsCertInSystemStore(P(der), der.size(), row.type));
        EXPECT_EQ(Names(row.store).back(), "t" + std::to_string(row.type));
        ASSERT_TRUE(DeleteCertFromSystemStore(P(der), der.size(), row.type));
        EXPECT_FALSE(IsCertInSystemStore(P(der), der.size(), row.type));
        // Deleting what is no longer there is reported as a failure.
        EXPECT_FALSE(DeleteCertFromSystemStore(P(der), der.size(), row.type));
    }
    EXPECT_TRUE(Names("ADDRESSBOOK").empty());
}

TEST_F(CertStoreTest, UndecodableBytesTouchNoStore) {
    const std::string junk = "not a certificate";
    EXPECT_FALSE(AddCertToSystemStore(P(junk), junk.size(), 1));
    EXPECT_FALSE(IsCertInSystemStore(P(junk), junk.size(), 1));
    EXPECT_FALSE(AddCertToSystemStore(nullptr, 0, 1));
    EXPECT_FALSE(AddCertToMyWithKeyProv(junk, "CSP", "c", 2));
    // This is the name the first entry of a store gets, so its absence shows that the failed adds
    // left nothing behind.
    EXPECT_FALSE(std::filesystem::exists(CurrentUserStoresFolder() / "Root" / "0000000001.cer"));
}

TEST_F(CertStoreTest, ReplaceExistingKeepsOneCopyByIssuerAndSerial) {
    std::string first = Cert("first", "\x07");
    std::string second = Cert("second", "\x07");  // same issuer and serial, other subject and key
    std::string other = Cert("other", "\x08");
    ASSERT_TRUE(AddCertToSystemStore(P(first), first.size(), 2));
    ASSERT_TRUE(AddCertToSystemStore(P(other), other.size(), 2));
    // Only the first certificate with serial 7 is stored here. The second is still found, because
    // presence is decided by issuer and serial and not by the certificate's bytes.
    EXPECT_TRUE(IsCertInSystemStore(P(second), second.size(), 2));  // counts as present

    ASSERT_TRUE(AddCertToSystemStore(P(second), second.size(), 2));
    EXPECT_EQ(Names("CA"), (Strings{"other", "second"}));  // the replacement goes last
    ASSERT_TRUE(AddCertToSystemStore(P(second), second.size(), 2));
    EXPECT_EQ(Names("CA"), (Strings{"other", "second"}));

    // The serial is the stored one each time, so the issuer alone decides. The rows try another
    // name, another case and a trailing space.
    for (const char* issuer : {"Another CA", "zeva", "ZEVA "}) {  // issuers compare byte for byte
        std::string otherIssuer = Cert("first", "\x07", issuer);
        EXPECT_FALSE(IsCertInSystemStore(P(otherIssuer), otherIssuer.size(), 2)) << issuer;
    }
}

// The container names hold a space, a line break, an equals sign and a percent sign. The
// properties are kept as name=value lines, so these characters must survive being written and read
// back.
TEST_F(CertStoreTest, KeyProviderInformationIsStoredWithTheCertificate) {
    std::string sign = Cert("张三", "\x01");
    std::string enc = Cert("张三", "\x02");
    ASSERT_TRUE(AddCertToMyWithKeyProv(sign, "ZEVA CSP", "容器 一", 2));
    ASSERT_TRUE(AddCertToMyWithKeyProv(enc, "ZEVA CSP", "line\nbreak=%", 1));

    // The store name is accepted in lower case as well.
    auto certs = CertStore::OpenCurrentUser("my")->Certificates();
    ASSERT_EQ(certs.size(), 2u);
    EXPECT_EQ(certs[0]->Der(), sign);
    EXPECT_EQ(certs[0]->KeyProv(), (KeyProvInfo{"容器 一", "ZEVA CSP", kProvRsaFull, 0, 2}));
    EXPECT_EQ(certs[1]->KeyProv(), (KeyProvInfo{"line\nbreak=%", "ZEVA CSP", kProvRsaFull, 0, 1}));

    // Adding the same certificate again replaces its properties too.
    ASSERT_TRUE(AddCertToSystemStore(P(sign), sign.size(), 0));
    certs = CertStore::OpenCurrentUser("MY")->Certificates();
    ASSERT_EQ(certs.size(), 2u);
    EXPECT_FALSE(certs[1]->KeyProv().has_value());
}

// The first part lets a child write and the parent read. The second has eight children write to
// one store at the same time, where an unguarded choice of entry number would make them overwrite
// each other.
TEST_F(CertStoreTest, StoreWrittenByOneProcessIsReadByAnother) {
    std::string der = Cert("child", "\x21");
    ASSERT_EQ(RunInChild([&] { return AddCertToMyWithKeyProv(der, "Child CSP", "c1", 1) ? 0 : 1; }), 0);
    auto certs = CertStore::OpenCurrentUser("MY")->Certificates();
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_EQ(certs[0]->Der(), der);
    EXPECT_EQ(certs[0]->KeyProv()->container, "c1");

    // Several processes adding at once lose nothing.
    std::vector<std::string> ders;
    // The certificates are made before forking, so the children do nothing but store them.
    for (int i = 0; i < 8; ++i)
        ders.push_back(Cert("p" + std::to_string(i), std::string(1, static_cast<char>(0x30 + i))));
    std::vector<pid_t> pids;
    for (int i = 0; i < 8; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            bool ok = true;
            // The add stands before `&& ok`, so later rounds still run after a failed one.
            for (int round = 0; round < 5; ++round)
                ok = AddCertToSystemStore(P(ders[i]), ders[i].size(), 0) && ok;
            ::_exit(ok ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal has no exit code, so both conditions are needed to catch a
        // crash as well as a failed add.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // One certificate from the first child and eight from these. The five rounds of each child
    // replace its own entry and do not add to the count.
    EXPECT_EQ(CertStore::OpenCurrentUser("MY")->Certificates().size(), 9u);
    for (const std::string& d : ders)
        EXPECT_TRUE(IsCertInSystemStore(P(d), d.size(), 0));
}

TEST_F(CertStoreTest, ThreadsAddingAndWalkingAtOnceLoseNothing) {
    // Locks must order threads of one process too (record locks of fcntl would not).
    std::vector<std::string> ders;
    for (int i = 0; i < 6; ++i)
        ders.push_back(Cert("t" + std::to_string(i), std::string(1, static_cast<char>(0x50 + i))));
    std::vector<std::thread> threads;
    // Worker threads only set this flag, and the main thread checks it once they have all been
    // joined.
    std::atomic<bool> failed{false};
    for (int i = 0; i < 6; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                if (!AddCertToSystemStore(P(ders[i]), ders[i].size(), 2))
                    failed = true;
                // Walks the store while the other threads are replacing entries, so a half-written
                // entry would have a chance to show up.
                for (const CertificatePtr& c : CertStore::OpenCurrentUser("CA")->Certificates())
                    if (c->Der().empty())
                        failed = true;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(CertStore::OpenCurrentUser("CA")->Certificates().size(), 6u);
}

// The first two certificates differ in key spec and both go, so the key spec plays no part. A
// provider name in another case, another provider, no provider at all, or another provider type
// keeps the certificate.
TEST_F(CertStoreTest, DeleteMyCertsByProviderMatchesNameAndTypeExactly) {
    ASSERT_TRUE(AddCertToMyWithKeyProv(Cert("a", "\x01"), "ZEVA CSP", "c", 2));
    ASSERT_TRUE(AddCertToMyWithKeyProv(Cert("b", "\x02"), "ZEVA CSP", "c", 1));
    ASSERT_TRUE(AddCertToMyWithKeyProv(Cert("case", "\x03"), "zeva csp", "c", 2));
    ASSERT_TRUE(AddCertToMyWithKeyProv(Cert("other", "\x04"), "Other CSP", "c", 2));
    std::string plain = Cert("plain", "\x05");
    ASSERT_TRUE(AddCertToSystemStore(P(plain), plain.size(), 0));
    // Stored directly, because the helper used above records kProvRsaFull as the type and this row
    // needs a different one.
    auto typed = Certificate::FromDer(Cert("type2", "\x06"));
    typed->SetKeyProv(KeyProvInfo{"c", "ZEVA CSP", 2, 0, 2});
    ASSERT_TRUE(CertStore::OpenCurrentUser("MY")->AddReplaceExisting(*typed));

    DeleteMyCertsByProvider("ZEVA CSP");
    EXPECT_EQ(Names("MY"), (Strings{"case", "other", "plain", "type2"}));
}

TEST_F(CertStoreTest, DeleteAddressBookCertsByIssuer) {
    auto book = CertStore::OpenCurrentUser("ADDRESSBOOK");
    // The common name doubles as the serial, so "a" is serial 0x61 and the four entries stay
    // apart. ZEVA2 and zeva check that neither a prefix nor another case matches.
    for (auto [cn, issuer] : {std::pair{"a", "ZEVA"}, {"b", "ZEVA2"}, {"c", "ZEVA"}, {"d", "zeva"}})
        ASSERT_TRUE(book->AddReplaceExisting(*Certificate::FromDer(Cert(cn, cn, issuer))));
    // Has the very issuer that is deleted below but lives in MY, so it shows that only the address
    // book is touched.
    std::string mine = Cert("mine", "\x01");
    ASSERT_TRUE(AddCertToSystemStore(P(mine), mine.size(), 0));

    DeleteAddressBookCertsByIssuer("ZEVA");
    EXPECT_EQ(Names("ADDRESSBOOK"), (Strings{"b", "d"}));
    EXPECT_EQ(Names("MY"), (Strings{"mine"}));
}

// A certificate goes when its issuer matches and its provider is registered, of the RSA type and
// at least partly hardware. Doubt keeps it: an unregistered provider, an unreported implementation
// type or no provider information all leave the certificate in place. One hardware provider is
// spared by its name.
TEST_F(CertStoreTest, DeleteIssuerHardwareCertsKeepsWhatIsNotHardware) {
    const KeyProvider providers[] = {
        {"HW CSP", kProvRsaFull, kImplHardware},
        {"Mixed CSP", kProvRsaFull, 3},
        {"SW CSP", kProvRsaFull, kImplSoftware},
        {"Silent CSP", kProvRsaFull, std::nullopt},  // does not report its implementation type
        {"HHUK QOTR CSP V3.0", kProvRsaFull, kImplHardware},
        {"Typed CSP", 24, kImplHardware},  // another provider type: no key to acquire
    };
    for (const KeyProvider& p : providers)
        ASSERT_TRUE(RegisterKeyProvider(p));
    const struct {
        const char* cn;
        const char* issuer;
        const char* csp;
    } rows[] = {
        {"hw", "ZEVA", "HW CSP"},
        {"mixed", "ZEVA", "Mixed CSP"},
        {"sw", "ZEVA", "SW CSP"},
        {"silent", "ZEVA", "Silent CSP"},
        {"kept", "ZEVA", "HHUK QOTR CSP V3.0"},
        {"typed", "ZEVA", "Typed CSP"},
        {"unknown", "ZEVA", "Nowhere CSP"},
        {"foreign", "Other", "HW CSP"},
        {"hw2", "ZEVA", "hw csp"},  // providers are looked up without regard to case
    };
    // Counts up so that each certificate has its own serial; a repeated one under the same issuer
    // would replace an earlier row.
    char serial = 1;
    for (const auto& row : rows)
        ASSERT_TRUE(
            AddCertToMyWithKeyProv(Cert(row.cn, std::string(1, serial++), row.issuer), row.csp, "c", 2));
    std::string bare = Cert("bare", std::string(1, serial++));
    ASSERT_TRUE(AddCertToSystemStore(P(bare), bare.size(), 0));

    DeleteIssuerHardwareCerts("ZEVA");
    // Gone are hw, mixed and hw2. The last shows a difference from deleting by provider name,
    // where the case has to match.
    EXPECT_EQ(Names("MY"), (Strings{"sw", "silent", "kept", "typed", "unknown", "foreign", "bare"}));
}

TEST_F(CertStoreTest, KeyProvidersAreRegistryKeys) {
    ASSERT_TRUE(RegisterKeyProvider({"Token CSP v1", kProvRsaFull, kImplHardware}));
    std::optional<KeyProvider> p = FindKeyProvider("TOKEN csp V1");
    ASSERT_TRUE(p);
    // The lookup ignores case but returns the name as it was registered.
    EXPECT_EQ(p->name, "Token CSP v1");
    EXPECT_EQ(p->type, kProvRsaFull);
    EXPECT_EQ(p->implType, kImplHardware);

    Registry registry;
    // A key that exists but holds no type is not taken for a provider.
    const std::string key = std::string(kKeyProvidersKey) + "\\No Type CSP";
    ASSERT_TRUE(registry.SetValue(RegRoot::LocalMachine, key, "Image Path", RegValue::String("x.so")));
    EXPECT_FALSE(FindKeyProvider("No Type CSP"));
    // This key really exists and has a type, so the lookup below fails because of the backslash in
    // the name and not for want of a key.
    ASSERT_TRUE(registry.SetValue(RegRoot::LocalMachine, std::string(kKeyProvidersKey) + "\\A\\B", "Type",
                                  RegValue::Dword(1)));
    EXPECT_FALSE(FindKeyProvider("A\\B"));  // one key name, never a path
    EXPECT_FALSE(RegisterKeyProvider({"..\\Evil", kProvRsaFull, kImplHardware}));
    EXPECT_FALSE(FindKeyProvider(""));
}

// The list of certificates is a copy taken at one moment, so deleting through it neither disturbs
// the loop nor changes the list. Its entries stay usable afterwards, but deleting one that is gone
// returns false.
TEST_F(CertStoreTest, DeletingWhileWalkingASnapshot) {
    auto store = CertStore::OpenCurrentUser("CA");
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(store->AddReplaceExisting(
            *Certificate::FromDer(Cert("c" + std::to_string(i), std::string(1, static_cast<char>(i + 1))))));
    auto snapshot = store->Certificates();
    for (const auto& c : snapshot)
        EXPECT_TRUE(store->Delete(*c));
    EXPECT_TRUE(store->Certificates().empty());
    EXPECT_FALSE(store->Delete(*snapshot[0]));  // gone already

    // A stale entry never deletes the certificate that took its number later.
    ASSERT_TRUE(store->AddReplaceExisting(*Certificate::FromDer(Cert("new", "\x09"))));
    auto fresh = store->Certificates();
    ASSERT_EQ(fresh.size(), 1u);
    // All five stale entries are tried, so whichever of them once had the new certificate's number
    // is among them.
    for (const auto& c : snapshot)
        EXPECT_FALSE(store->Delete(*c));
    EXPECT_EQ(store->Certificates().size(), 1u);
}

TEST_F(CertStoreTest, DamagedEntriesAreLeftOut) {
    auto store = CertStore::OpenCurrentUser("Root");
    ASSERT_TRUE(AddCertToMyWithKeyProv(Cert("good", "\x01"), "CSP", "c", 2));
    auto my = CertStore::OpenCurrentUser("MY");
    // The file name is that of a proper entry, so it is the content that gets it left out.
    WriteFile(my->Folder() / "0000000007.cer", "garbage");
    // Overwrites the properties of the good certificate. Damaged properties cost only the key
    // provider information, and the certificate itself stays listed.
    WriteFile(my->Folder() / "0000000001.prop", "ContainerName=c\nProviderName=CSP\n");  // incomplete
    auto certs = my->Certificates();
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_FALSE(certs[0]->KeyProv().has_value());
    // An unknown store name gives no store at all, whereas a known one without entries gives an
    // empty list.
    EXPECT_FALSE(CertStore::OpenCurrentUser("Personal").has_value());
    EXPECT_TRUE(store->Certificates().empty());
}

// A FIFO, a link to a device or a huge file in an entry's place is left out without blocking or
// filling memory, told once, and never replaced or removed by the store's own changes.
TEST_F(CertStoreTest, OddFilesAreLeftOutToldOnceAndNeverWrittenOver) {
    // Opening a FIFO that nobody writes to can block for good, so the test gets a time limit.
    FailAfter bound(60);
    // Set up before the store is first walked, because each odd file is reported once and an
    // earlier line would be missed.
    IgnoredFileLines lines;
    ASSERT_TRUE(AddCertToMyWithKeyProv(Cert("good", "\x01"), "CSP", "c", 2));
    auto my = CertStore::OpenCurrentUser("MY");
    // 1048577 bytes, one more than 1 MiB.
    constexpr std::uintmax_t kTooLarge = (1u << 20) + 1;
    // Three files take the places of certificates 2 to 4. The last takes the place of the first
    // certificate's properties, so that certificate must still be listed, without its properties
    // being read.
    const struct {
        fs::path file;
        OddFile kind;
        std::uintmax_t size;
    } odd[] = {{my->Folder() / "0000000002.cer", OddFile::Fifo, 0},
               {my->Folder() / "0000000003.cer", OddFile::LinkToDevZero, 0},
               {my->Folder() / "0000000004.cer", OddFile::Large, kTooLarge},
               {my->Folder() / "0000000001.prop", OddFile::Fifo, 0}};
    for (const auto& o : odd)
        PlantOddFile(o.file, o.kind, o.size);
    // A link to a FIFO out of the store's folder is as odd as the FIFO itself.
    const fs::path fifo = my->Folder().parent_path() / "elsewhere.fifo",
                   link = my->Folder() / "0000000005.cer";
    PlantOddFile(fifo, OddFile::Fifo);
    fs::create_symlink(fifo, link);

    EXPECT_EQ(Names("MY"), Strings{"good"});
    // Number 2 would be next after the good certificate, but odd files hold 2 to 5. The new entry
    // has to find a free number, or the checks at the end would see one of them replaced.
    ASSERT_TRUE(my->AddReplaceExisting(*Certificate::FromDer(Cert("new", "\x02"))));
    EXPECT_EQ(Names("MY"), (Strings{"good", "new"}));
    // Deleting the good certificate must also leave the FIFO that stands where its properties
    // would be.
    for (const CertificatePtr& c : my->Certificates())
        EXPECT_TRUE(my->Delete(*c));
    EXPECT_EQ(Names("MY"), Strings{});
    for (const auto& o : odd) {
        SCOPED_TRACE(o.file.filename().string());
        EXPECT_TRUE(StillOddFile(o.file, o.kind, o.size));
        // The store has been walked several times by now, so a count of one shows that the line is
        // not repeated.
        EXPECT_EQ(lines.Naming(o.file), 1u);
    }
    // Both the link and its target must survive: a delete that followed the link would take the
    // FIFO outside the store's folder.
    EXPECT_EQ(fs::read_symlink(link), fifo);
    EXPECT_TRUE(StillOddFile(fifo, OddFile::Fifo));
    EXPECT_EQ(lines.Naming(link), 1u);
}

TEST_F(CertStoreTest, NameAndProviderTexts) {
    std::string longName;
    // Fifty characters stay under OpenSSL's limit of 64 for a common name while the bytes go
    // beyond the 127 that the text may take.
    for (int i = 0; i < 50; ++i)
        longName += "证";  // 150 bytes
    auto cert = Certificate::FromDer(Cert(longName, "\x01", "ZEVA"));
    std::string text = "unchanged";
    GetCertNameString(*cert, 0, text);
    // A cut at 127 bytes would split a character: 42 characters of three bytes make 126, and a
    // 43rd would need 129.
    EXPECT_EQ(text, longName.substr(0, 126));  // 42 whole characters within 127 bytes
    GetCertNameString(*cert, 1, text);
    EXPECT_EQ(text, "ZEVA");

    // The length works both ways: it gives the buffer's size on the way in and the size needed on
    // the way out. A null buffer only asks for the size. The text has 8 characters, so 9 with its
    // terminator.
    size_t length = 0;
    EXPECT_FALSE(GetKeyProvName(*cert, nullptr, length));
    cert->SetKeyProv(KeyProvInfo{"c", "ZEVA CSP", kProvRsaFull, 0, 2});
    ASSERT_TRUE(GetKeyProvName(*cert, nullptr, length));
    EXPECT_EQ(length, 9u);
    // One byte short: the text would fit but its terminator would not, so the call fails and
    // reports the size needed.
    char small[8];
    length = sizeof small;
    EXPECT_FALSE(GetKeyProvName(*cert, small, length));
    EXPECT_EQ(length, 9u);
    char buf[9];
    length = sizeof buf;
    ASSERT_TRUE(GetKeyProvName(*cert, buf, length));
    EXPECT_STREQ(buf, "ZEVA CSP");
}

TEST_F(CertStoreTest, StoreToolListsAddsShowsAndDeletes) {
    const char* bin = std::getenv("ZEVA_BIN_DIR");
    // The directory of the built tools comes from the environment, and without it there is nothing
    // to run.
    ASSERT_NE(bin, nullptr);
    const std::string tool = std::string(bin) + "/zeva-certstore";
    // Runs the tool through the shell, so arguments with spaces or paths need their own quotes.
    // Returns the exit code, or -1 when the tool did not exit normally. Output is read to its end
    // before pclose(), so that a full pipe cannot stall the tool, and its error text is dropped.
    auto run = [&](const std::string& args, std::string* out = nullptr) {
        FILE* p = ::popen((tool + " " + args + " 2>/dev/null").c_str(), "r");
        std::string text;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            text.append(buf, n);
        int status = ::pclose(p);
        if (out)
            *out = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string der = Cert("工具", "\x42");
    const fs::path file = folders_.tmp() / "c.cer";
    WriteFile(file, der);

    ASSERT_EQ(run("add my '" + file.string() + "' --csp 'Tool CSP' --container c9 --keyspec 1"), 0);
    // at() throws on an empty store, so a failed add ends the test and does not read past the
    // list.
    std::optional<KeyProvInfo> info = CertStore::OpenCurrentUser("MY")->Certificates().at(0)->KeyProv();
    EXPECT_EQ(info, (KeyProvInfo{"c9", "Tool CSP", kProvRsaFull, 0, 1}));

    std::string out;
    ASSERT_EQ(run("list MY", &out), 0);
    // The columns are store, entry number, serial in hex, subject name and provider. The 42 is the
    // serial byte 0x42 and not a decimal number.
    EXPECT_EQ(out, "MY\t0000000001\t42\t工具\t[Tool CSP]\n");
    ASSERT_EQ(run("show MY 1", &out), 0);
    EXPECT_NE(out.find("CN=工具"), std::string::npos);
    // The exit codes tell failures apart: 1 when a known command cannot do its work, as with a
    // missing entry, store or file, and 2 for a command the tool does not know.
    EXPECT_EQ(run("show MY 2"), 1);
    EXPECT_EQ(run("add Personal '" + file.string() + "'"), 1);
    EXPECT_EQ(run("add MY '" + (folders_.tmp() / "missing.cer").string() + "'"), 1);
    EXPECT_EQ(run("remove MY 1"), 2);

    // The entry number can be given without its leading zeros. The check that follows uses the
    // library, so it confirms that the tool changed the store itself.
    ASSERT_EQ(run("delete my 1"), 0);
    EXPECT_FALSE(IsCertInSystemStore(P(der), der.size(), 0));
}
