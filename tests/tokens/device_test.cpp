// The token devices over the software token libraries, loaded through dlopen as the program
// loads a maker's library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "platform/certstore/CertStore.h"
#include "platform/paths/Paths.h"
#include "platform/usb/UsbDevices.h"
#include "softtoken/common/SoftToken.h"
#include "softtoken/common/TokenMaker.h"
#include "tests/support/TestSupport.h"
#include "tokens/KoalDevice.h"
#include "tokens/SKFDevice.h"
#include "tokens/WQDevice.h"

using namespace zeva::test;
namespace zp = zeva::platform;

namespace {

constexpr const char* kCsp = "Test Token CSP";

struct Family {
    const char* family;
    const char* library;
    const char* withoutOneEntry;  // the same library lacking one required entry point
    std::function<std::unique_ptr<CDeviceBase>()> make;
};

const Family kFamilies[] = {
    {"SKF", "libzeva_skf.so", "libzeva_skf_noexport.so", [] { return std::make_unique<CSKFDevice>(); }},
    {"CSP", "KL_CSPBase.dll", "libzeva_csp_nostate.so", [] { return std::make_unique<CKoalDevice>(); }},
    {"HNXA", "libzeva_hnxa.so", "libzeva_hnxa_nounreg.so", [] { return std::make_unique<CWQDevice>(); }},
};

void PrintTo(const Family& family, std::ostream* os) {
    *os << family.family;
}

class TokenTest : public ::testing::Test {
protected:
    // A plugged-in token of the family, SM2 unless asked otherwise.
    softtoken::TokenSpec MakePlugged(const std::string& family, const std::string& name = "t1",
                                     uint32_t retries = 10, const std::string& alg = "sm2") {
        softtoken::TokenSpec spec;
        spec.family = family;
        spec.name = name;
        spec.alg = alg;
        spec.holder = "Holder " + name;
        spec.maxRetry = retries;
        spec.csp = kCsp;
        spec.serial = "SN-" + name;
        spec.productCode = 4711;
        EXPECT_EQ(softtoken::MakeToken(spec), "");
        EXPECT_EQ(softtoken::PlugToken(family, name), "");
        return spec;
    }
    static std::string TokenFile(const softtoken::TokenSpec& spec, const std::string& rel) {
        return *softtoken::ReadBytes(softtoken::TokenFolder(spec.family, spec.name) / rel);
    }
    static std::string SignPath(const softtoken::TokenSpec& s) {
        return s.family == "SKF" ? "apps/ZEVA_APP/ZEVA_CON/sign.der"
                                 : "apps/DEFAULT/" + s.name + "_SIG/sign.der";
    }
    static std::string EncPath(const softtoken::TokenSpec& s) {
        return s.family == "SKF" ? "apps/ZEVA_APP/ZEVA_CON/enc.der"
                                 : "apps/DEFAULT/" + s.name + "_ENC/enc.der";
    }
    static void Inject(const std::string& family, const std::string& entry, const std::string& fault) {
        WriteFile(softtoken::FamilyFolder(family) / "fail" / entry, fault);
    }
    static uint32_t Calls(const std::string& family, const std::string& entry) {
        return softtoken::ReadNumber(softtoken::FamilyFolder(family) / "calls" / entry, 0);
    }
    static std::vector<zp::CertificatePtr> My() {
        return zp::CertStore::OpenCurrentUser("MY")->Certificates();
    }

    ScopedFolderMap folders_;
};

class FamilyTest : public TokenTest, public ::testing::WithParamInterface<Family> {
protected:
    std::unique_ptr<CDeviceBase> Loaded() {
        auto device = GetParam().make();
        EXPECT_TRUE(device->LoadProvider(BuiltFile(GetParam().library)));
        return device;
    }
};

}  // namespace

TEST_P(FamilyTest, ReadsBothCertificates) {
    auto spec = MakePlugged(GetParam().family);
    auto device = Loaded();
    std::string sign, enc;
    ASSERT_TRUE(device->GetCert(sign, enc));
    EXPECT_EQ(sign, TokenFile(spec, SignPath(spec)));
    EXPECT_EQ(enc, TokenFile(spec, EncPath(spec)));
    EXPECT_NE(sign, enc);
}

TEST_P(FamilyTest, PinRightWrongLockedAndChanged) {
    auto spec = MakePlugged(GetParam().family, "t1", 3);
    auto device = Loaded();
    const bool skf = spec.family == "SKF";
    uint32_t left = 77;

    ASSERT_TRUE(device->VerifyPin(spec.pin, left));
    EXPECT_EQ(left, skf ? 77u : 3u);  // the SKF device reports the count only on a failure

    EXPECT_FALSE(device->VerifyPin("wrong", left));
    EXPECT_EQ(left, 2u);
    ASSERT_TRUE(device->GetRetryCount(left));
    EXPECT_EQ(left, 2u);

    // The right PIN restores the count; a wrong old PIN refuses the change.
    ASSERT_TRUE(device->VerifyPin(spec.pin, left));
    EXPECT_FALSE(device->ChangePin("wrong", "87654321", left));
    EXPECT_EQ(left, 2u);
    ASSERT_TRUE(device->ChangePin(spec.pin, "87654321", left));
    EXPECT_FALSE(device->VerifyPin(spec.pin, left));
    ASSERT_TRUE(device->VerifyPin("87654321", left));

    // Three wrong tries lock the PIN: then even the right one is refused.
    for (uint32_t expected : {2u, 1u, 0u}) {
        EXPECT_FALSE(device->VerifyPin("wrong", left));
        EXPECT_EQ(left, expected);
    }
    left = 77;
    EXPECT_FALSE(device->VerifyPin("87654321", left));
    EXPECT_EQ(left, 0u);
}

TEST_P(FamilyTest, RegistersAndRemovesCertificatesInMy) {
    auto spec = MakePlugged(GetParam().family);
    auto device = Loaded();
    ASSERT_TRUE(device->RegistCert(kCsp));

    auto certs = My();
    ASSERT_EQ(certs.size(), 2u);
    std::string signContainer = spec.family == "SKF" ? "ZEVA_CON" : spec.name + "_SIG";
    std::string encContainer = spec.family == "SKF" ? "ZEVA_CON" : spec.name + "_ENC";
    for (const auto& cert : certs) {
        ASSERT_TRUE(cert->KeyProv());
        bool sign = cert->Der() == TokenFile(spec, SignPath(spec));
        EXPECT_TRUE(sign || cert->Der() == TokenFile(spec, EncPath(spec)));
        EXPECT_EQ(*cert->KeyProv(),
                  (zp::KeyProvInfo{sign ? signContainer : encContainer, kCsp, zp::kProvRsaFull, 0,
                                   sign ? zp::kKeySpecSignature : zp::kKeySpecKeyExchange}));
    }

    // Removal goes by the CSP name and needs no token.
    ASSERT_EQ(softtoken::UnplugToken(spec.family, spec.name), "");
    EXPECT_TRUE(device->UnRegistCert("Other CSP"));
    EXPECT_EQ(My().size(), 2u);
    EXPECT_TRUE(device->UnRegistCert(kCsp));
    EXPECT_TRUE(My().empty());
}

TEST_P(FamilyTest, NoTokenMeansNoOpen) {
    MakePlugged(GetParam().family);
    ASSERT_EQ(softtoken::UnplugToken(GetParam().family, "t1"), "");
    auto device = Loaded();
    std::string sign = "keep", enc = "keep";
    uint32_t left = 77;
    EXPECT_FALSE(device->GetCert(sign, enc));
    EXPECT_FALSE(device->VerifyPin("12345678", left));
    EXPECT_FALSE(device->ChangePin("12345678", "1", left));
    EXPECT_FALSE(device->GetRetryCount(left));
    // The SKF registration walks the (empty) device list and succeeds with nothing added.
    EXPECT_EQ(device->RegistCert(kCsp), std::string(GetParam().family) == "SKF");
    EXPECT_TRUE(My().empty());
    EXPECT_EQ(sign, "keep");
    EXPECT_EQ(enc, "keep");
    EXPECT_EQ(left, 77u);
}

TEST_P(FamilyTest, OpenIsCachedAndGivenBackOnDestruction) {
    const std::string family = GetParam().family;
    MakePlugged(family);
    std::filesystem::create_directories(softtoken::FamilyFolder(family) / "calls");
    const std::string connect = family == "SKF"   ? "SKF_ConnectDev"
                                : family == "CSP" ? "CSP_ConnectDevice"
                                                  : "HNXA_ConnectDev";
    const std::string disconnect = family == "SKF"   ? "SKF_DisConnectDev"
                                   : family == "CSP" ? "CSP_DisconnectDevice"
                                                     : "HNXA_DisConnectDev";
    {
        auto device = Loaded();
        std::string sign, enc;
        uint32_t left = 0;
        ASSERT_TRUE(device->GetCert(sign, enc));
        ASSERT_TRUE(device->GetRetryCount(left));
        ASSERT_TRUE(device->GetCert(sign, enc));
        EXPECT_EQ(Calls(family, connect), 1u);
        EXPECT_EQ(Calls(family, disconnect), 0u);
    }
    EXPECT_EQ(Calls(family, disconnect), 1u);
}

TEST_P(FamilyTest, LibraryLackingOneEntryPointIsRefused) {
    auto device = GetParam().make();
    EXPECT_FALSE(device->LoadProvider(BuiltFile(GetParam().withoutOneEntry)));
    EXPECT_FALSE(device->LoadProvider(BuiltFile("no-such-library.so")));
    // A device that never loaded never opens, and the base's answers stay for Koal and WQ.
    MakePlugged(GetParam().family);
    std::string sign, enc;
    EXPECT_FALSE(device->GetCert(sign, enc));
}

TEST_P(FamilyTest, ListsAndLengthsBeyondTheBufferAreRefused) {
    const std::string family = GetParam().family;
    MakePlugged(family);
    const std::string enumDev = family == "SKF"   ? "SKF_EnumDev"
                                : family == "CSP" ? "CSP_ListDevice"
                                                  : "HNXA_EnumDev";
    const std::string enumCont = family == "SKF"   ? "SKF_EnumContainer"
                                 : family == "CSP" ? "CSP_EnumContainer"
                                                   : "HNXA_EnumContainer";
    const std::string readCert = family == "SKF"   ? "SKF_ExportCertificate"
                                 : family == "CSP" ? "CSP_ReadCert"
                                                   : "HNXA_ReadCert";
    const struct {
        std::string entry;
        const char* fault;
        bool opens;  // the device still opens and GetCert answers true
    } rows[] = {
        {enumDev, "oversize", false},  {enumDev, "badlist", false},
        {enumCont, "oversize", false}, {enumCont, "badlist", family == "SKF" ? false : true},
        {readCert, "oversize", true},  {enumDev, "0x0A000005", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry + " " + row.fault);
        if (family == "CSP" && row.entry == enumDev && std::string(row.fault) == "badlist")
            continue;  // a list of numbers has no terminator to leave out
        std::filesystem::remove_all(softtoken::FamilyFolder(family) / "fail");
        Inject(family, row.entry, row.fault);
        auto device = Loaded();
        std::string sign = "keep", enc = "keep";
        EXPECT_EQ(device->GetCert(sign, enc), row.opens);
        EXPECT_EQ(sign, "keep");
        EXPECT_EQ(enc, "keep");
    }
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyTest, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.family); });

TEST_F(TokenTest, SkfSerialAndProductCode) {
    MakePlugged("SKF");
    CSKFDevice withVid("5448"), withoutVid;
    ASSERT_TRUE(withVid.LoadProvider(BuiltFile("libzeva_skf.so")));
    ASSERT_TRUE(withoutVid.LoadProvider(BuiltFile("libzeva_skf.so")));
    std::string serial, code = "x";
    ASSERT_TRUE(withVid.GetDeviceSn(serial));
    EXPECT_EQ(serial, "SN-t1");
    ASSERT_TRUE(withVid.GetHTDeviceType(code));
    EXPECT_EQ(code, "4711");
    ASSERT_TRUE(withoutVid.GetHTDeviceType(code));
    EXPECT_EQ(code, "");

    // A record whose serial fills all 32 bytes without a terminator gives exactly those bytes.
    Inject("SKF", "SKF_GetDevInfo", "badlist");
    CSKFDevice full;
    ASSERT_TRUE(full.LoadProvider(BuiltFile("libzeva_skf.so")));
    ASSERT_TRUE(full.GetDeviceSn(serial));
    EXPECT_EQ(serial, std::string(32, 'S'));

    // Koal and WQ devices keep the base's answers.
    CKoalDevice koal;
    serial = "x";
    EXPECT_TRUE(koal.GetDeviceSn(serial));
    EXPECT_EQ(serial, "");
}

TEST_F(TokenTest, SkfContainerSearchSkipsEmptyAndSignlessContainers) {
    auto spec = MakePlugged("SKF");
    auto app = softtoken::TokenFolder("SKF", "t1") / "apps" / "ZEVA_APP";
    std::string sign = TokenFile(spec, SignPath(spec)), enc = TokenFile(spec, EncPath(spec));
    // Listed before the real one: an empty container with a certificate, and one with only an
    // encryption certificate. The real one is ECC (type 2).
    WriteFile(app / "A_EMPTY" / "type", "0");
    WriteFile(app / "A_EMPTY" / "sign.der", enc);
    WriteFile(app / "B_ENCONLY" / "type", "1");
    WriteFile(app / "B_ENCONLY" / "enc.der", sign);
    CSKFDevice device;
    ASSERT_TRUE(device.LoadProvider(BuiltFile("libzeva_skf.so")));
    std::string gotSign, gotEnc;
    ASSERT_TRUE(device.GetCert(gotSign, gotEnc));
    EXPECT_EQ(gotSign, sign);
    EXPECT_EQ(gotEnc, enc);

    // A found container whose exports both fail still answers true and changes nothing.
    Inject("SKF", "SKF_ExportCertificate", "1");
    CSKFDevice failing;
    ASSERT_TRUE(failing.LoadProvider(BuiltFile("libzeva_skf.so")));
    gotSign = gotEnc = "keep";
    EXPECT_FALSE(failing.GetCert(gotSign, gotEnc));  // the search's length query fails too
    EXPECT_EQ(gotSign, "keep");
}

TEST_F(TokenTest, SkfRegistersEveryTokenAndClearsAuthorityAddressBook) {
    auto a = MakePlugged("SKF", "a");
    MakePlugged("SKF", "b");
    CSKFDevice device;
    ASSERT_TRUE(device.LoadProvider(BuiltFile("libzeva_skf.so")));
    ASSERT_TRUE(device.RegistCert(kCsp));
    EXPECT_EQ(My().size(), 4u);

    auto book = zp::CertStore::OpenCurrentUser("ADDRESSBOOK");
    ASSERT_TRUE(book->AddReplaceExisting(*zp::Certificate::FromDer(TokenFile(a, SignPath(a)))));
    ASSERT_TRUE(device.UnRegistCert(kCsp));
    EXPECT_TRUE(My().empty());
    EXPECT_TRUE(book->Certificates().empty());

    // The current-token form registers only the token the device opened: the first one listed.
    ASSERT_TRUE(device.RegistCurrentCert(kCsp));
    auto certs = My();
    ASSERT_EQ(certs.size(), 2u);
    for (const auto& cert : certs)
        EXPECT_TRUE(cert->Der() == TokenFile(a, SignPath(a)) || cert->Der() == TokenFile(a, EncPath(a)));
}

TEST_F(TokenTest, KoalAndWqPickCertificatesByContainerName) {
    // Containers named with the mark only in lower case, or with no mark at all.
    for (const char* family : {"CSP", "HNXA"}) {
        SCOPED_TRACE(family);
        MakePlugged(family);
        auto app = softtoken::TokenFolder(family, "t1") / "apps" / "DEFAULT";
        std::filesystem::remove_all(app);
        WriteFile(app / "plain" / "sign.der", "SIGNBYTES");
        WriteFile(app / "plain" / "enc.der", "ENCBYTES");
        WriteFile(app / "x_sig" / "sign.der", "LOWERSIGN");
        WriteFile(app / "x_sig" / "enc.der", "LOWERENC");
        std::unique_ptr<CDeviceBase> device;
        if (std::string(family) == "CSP")
            device = std::make_unique<CKoalDevice>();
        else
            device = std::make_unique<CWQDevice>();
        ASSERT_TRUE(device->LoadProvider(
            BuiltFile(std::string(family) == "CSP" ? "KL_CSPBase.dll" : "libzeva_hnxa.so")));
        std::string gotSign = "keep", gotEnc = "keep";
        ASSERT_TRUE(device->GetCert(gotSign, gotEnc));
        if (std::string(family) == "CSP") {
            // No upper-case mark: both kinds are read from each, the later container winning.
            EXPECT_EQ(gotSign, "LOWERSIGN");
            EXPECT_EQ(gotEnc, "LOWERENC");
        } else {
            // Lower case counts; a container without a mark gives nothing.
            EXPECT_EQ(gotSign, "LOWERSIGN");
            EXPECT_EQ(gotEnc, "keep");
        }
    }
}

TEST_F(TokenTest, BareLibraryNameComesFromTheProgramFolderNeverTheCurrentOne) {
    MakePlugged("SKF");
    // In the current folder only: not found.
    TempDir cwd;
    std::filesystem::copy_file(BuiltFile("libzeva_skf.so"), cwd.path() / "libtoken_here.so");
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof(old)));
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    CSKFDevice fromCwd;
    EXPECT_FALSE(fromCwd.LoadProvider("libtoken_here.so"));
    EXPECT_FALSE(fromCwd.LoadProvider("./libtoken_here.so"));
    // In the program folder: found, by bare name and by a relative path.
    std::filesystem::create_directories(folders_.program() / "drivers");
    std::filesystem::copy_file(BuiltFile("libzeva_skf.so"), folders_.program() / "libtoken_here.so");
    std::filesystem::copy_file(BuiltFile("libzeva_skf.so"), folders_.program() / "drivers" / "libtoken2.so");
    CSKFDevice bare, relative;
    EXPECT_TRUE(bare.LoadProvider("libtoken_here.so"));
    EXPECT_TRUE(relative.LoadProvider("Drivers\\libtoken2.so"));
    EXPECT_EQ(chdir(old), 0);
    std::string sign, enc;
    EXPECT_TRUE(bare.GetCert(sign, enc));
}

TEST(NameListTest, WalksOnlyInsideTheBuffer) {
    using V = std::vector<std::string>;
    const struct {
        std::string bytes;
        V names;
    } rows[] = {
        {std::string("a\0bc\0\0", 7), V{"a", "bc"}},
        {std::string("\0\0", 2), V{}},
        {std::string("a\0bc", 4), V{"a"}},       // the last name lacks its zero
        {std::string("abcd", 4), V{}},           // no zero at all
        {std::string("a\0\0b\0\0", 6), V{"a"}},  // the empty name ends the list
        {std::string(), V{}},
    };
    for (const auto& row : rows) {
        // A copy on the heap of exactly the size, so that a read past it is caught.
        std::unique_ptr<char[]> buffer(new char[row.bytes.size() + 1]);
        std::copy(row.bytes.begin(), row.bytes.end(), buffer.get());
        EXPECT_EQ(CDeviceBase::SplitNameList(buffer.get(), row.bytes.size()), row.names);
    }
}

TEST_F(TokenTest, ToolMakesPlugsAndUnplugsTokens) {
    const std::string tool = BuiltFile("zeva-token");
    for (const char* family : {"SKF", "CSP", "HNXA"}) {
        SCOPED_TRACE(family);
        std::string f = family;
        ASSERT_EQ(
            std::system(
                (tool + " create " + f + " k1 --alg rsa --holder 'Li Lei' --days 30 >/dev/null").c_str()),
            0);
        auto entry = softtoken::SysfsEntry(f, "k1");
        EXPECT_FALSE(std::filesystem::exists(entry));
        EXPECT_TRUE(softtoken::ListTokens(f, true).empty());
        ASSERT_EQ(std::system((tool + " plug " + f + " k1").c_str()), 0);
        std::string vid, pid;
        softtoken::DefaultIds(f, vid, pid);
        EXPECT_EQ(ReadFile(entry / "idVendor"), vid);
        EXPECT_EQ(ReadFile(entry / "idProduct"), pid);
        EXPECT_EQ(ReadFile(entry / "serial"), "ZVk1");
        EXPECT_EQ(softtoken::ListTokens(f, true).size(), 1u);
        ASSERT_EQ(std::system((tool + " unplug " + f + " k1").c_str()), 0);
        EXPECT_FALSE(std::filesystem::exists(entry));
        EXPECT_TRUE(softtoken::ListTokens(f, true).empty());
    }
    // Refused: an unknown family, a name that is a path, an algorithm we do not make.
    EXPECT_NE(std::system((tool + " create PKCS k1 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((tool + " create SKF ../x 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((tool + " create SKF k2 --alg dsa 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((tool + " plug SKF nothere 2>/dev/null").c_str()), 0);
}

namespace {

// A scan of the devices running beside plugs and pulls sees a token whole or not at all: an entry
// met without its serial would be named by its folder and taken for another device.
TEST_F(TokenTest, ScansNeverSeeAPartlyPluggedOrPulledToken) {
    softtoken::TokenSpec spec;
    spec.family = "SKF";
    spec.name = "k1";
    ASSERT_EQ(softtoken::MakeToken(spec), "");
    std::filesystem::create_directories(softtoken::SysfsEntry("SKF", "k1").parent_path());
    std::atomic<bool> done{false};
    std::thread hands([&] {
        for (int i = 0; i < 300; ++i) {
            EXPECT_EQ(softtoken::PlugToken("SKF", "k1"), "");
            EXPECT_EQ(softtoken::UnplugToken("SKF", "k1"), "");
        }
        done = true;
    });
    while (!done) {
        for (const auto& d : zp::ListUsbDevices().value_or(std::vector<zp::UsbDevice>{})) {
            EXPECT_EQ(d.serial, "ZVk1") << d.sysName;
        }
    }
    hands.join();
    EXPECT_EQ(zp::ListUsbDevices().value_or(std::vector<zp::UsbDevice>{{}}).size(), 0u);
    std::error_code ec;
    EXPECT_EQ(std::distance(
                  std::filesystem::directory_iterator(softtoken::SysfsEntry("SKF", "k1").parent_path(), ec),
                  std::filesystem::directory_iterator()),
              0);
}

}  // namespace
