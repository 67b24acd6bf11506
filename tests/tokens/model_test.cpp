// The token model over the software tokens and the current user's store.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/certstore/CertStore.h"
#include "platform/certstore/KeyProviders.h"
#include "softtoken/common/SoftToken.h"
#include "softtoken/common/TokenMaker.h"
#include "tests/certs/CertMaker.h"
#include "tests/support/TestSupport.h"
#include "tokens/ProviderCatalog.h"
#include "tokens/UKeyModel.h"

using namespace zeva::test;
namespace fs = std::filesystem;
namespace zp = zeva::platform;

namespace {

// Gives each test its own program folder with two token libraries and a catalogue naming them. The
// catalogue and the model are singletons that outlive a test, so both are destroyed before and
// after it; otherwise a test would see the vendors or the open device of the one before.
class ModelTest : public ::testing::Test {
protected:
    ModelTest() {
        CProviderCatalog::DestroyInstance();
        CUKeyModel::DestroyInstance();
        for (const char* lib : {"libzeva_skf.so", "libzeva_hnxa.so"})
            fs::copy_file(BuiltFile(lib), folders_.program() / lib);
        // The tests lean on these two rows: vendor 5448 leads to the SKF library and "CSP S",
        // vendor 2012 with product 0001 to the HNXA library and "CSP W".
        WriteFile(folders_.program() / "config" / "provider.xml", R"(<Provider>
  <Vendor VID="5448" PID="0004" Type="SKF" Path="libzeva_skf.so" CSP="CSP S"/>
  <Vendor VID="2012" PID="0001" Type="WQ" Path="libzeva_hnxa.so" CSP="CSP W"/>
</Provider>)");
    }
    ~ModelTest() override {
        // The destructor body runs before folders_ is destroyed, so the model gives up its device
        // while the library and token folders still exist.
        CUKeyModel::DestroyInstance();
        CProviderCatalog::DestroyInstance();
    }
    // Makes a software token and, unless plug is false, plugs it in. Its own CSP name is "CSP W"
    // even for an SKF token, which differs from the catalogue's "CSP S" and so shows which of the
    // two names the model reports.
    softtoken::TokenSpec Token(const std::string& family, const std::string& name, bool plug = true) {
        softtoken::TokenSpec spec;
        spec.family = family;
        spec.name = name;
        spec.alg = "sm2";
        spec.csp = "CSP W";
        EXPECT_EQ(softtoken::MakeToken(spec), "");
        if (plug) {
            EXPECT_EQ(softtoken::PlugToken(family, name), "");
        }
        return spec;
    }
    // Reads the certificate straight from the token's folder, to compare with what the model
    // returns. For the HNXA token "w" the signing one is apps/DEFAULT/w_SIG/sign.der. The result
    // is dereferenced unchecked, so the token must have been made first.
    static std::string Der(const softtoken::TokenSpec& s, bool sign) {
        std::string rel = s.family == "SKF"
                              ? std::string("apps/ZEVA_APP/ZEVA_CON/") + (sign ? "sign.der" : "enc.der")
                              : "apps/DEFAULT/" + s.name + (sign ? "_SIG/sign.der" : "_ENC/enc.der");
        return *softtoken::ReadBytes(softtoken::TokenFolder(s.family, s.name) / rel);
    }
    CUKeyModel* Model() { return CUKeyModel::GetInstance(); }

    ScopedFolderMap folders_;
};

}  // namespace

TEST_F(ModelTest, OpensTheTokenOfAVendorAndReadsItsCertificates) {
    auto spec = Token("SKF", "a");
    Model()->Open("5448");
    UKeyInfo info = Model()->GetInfo();
    EXPECT_EQ(info.Vid, "5448");
    EXPECT_EQ(info.DllPath, "libzeva_skf.so");
    EXPECT_EQ(info.Csp, "CSP S");
    EXPECT_EQ(info.SignCert, Der(spec, true));
    EXPECT_EQ(info.EncCert, Der(spec, false));
    ASSERT_TRUE(info.Device);

    int left = -1;
    // The wrong PIN hands back 9 tries left through the second argument. GetRetryCount then gives
    // the same 9, so asking costs no try.
    EXPECT_FALSE(Model()->VerifyPin("bad", left));
    EXPECT_EQ(left, 9);
    EXPECT_TRUE(Model()->GetRetryCount(left));
    EXPECT_EQ(left, 9);

    // Registration goes under the catalogue's CSP name.
    Model()->RegistCert();
    auto my = zp::CertStore::OpenCurrentUser("MY")->Certificates();
    // One entry each for the signing and the encryption certificate. The assertion stops the test
    // here on a wrong count, because my[0] is read next.
    ASSERT_EQ(my.size(), 2u);
    EXPECT_EQ(my[0]->KeyProv()->provider, "CSP S");
    Model()->UnRegistCert();
    EXPECT_TRUE(zp::CertStore::OpenCurrentUser("MY")->Certificates().empty());
}

TEST_F(ModelTest, ByVidPidAndIndex) {
    auto spec = Token("HNXA", "w");
    Model()->Open("2012", "0001", 0);
    EXPECT_EQ(Model()->GetInfo().SignCert, Der(spec, true));
    // The index counts matches from 0, so 1 asks for a second one. The failed Open also drops the
    // device opened just before: GetDevice is empty and the info is blank.
    Model()->Open("2012", "0001", 1);  // no second match
    EXPECT_FALSE(Model()->GetDevice());
    EXPECT_EQ(Model()->GetInfo().Vid, "");
}

TEST_F(ModelTest, UnknownVendorOrPulledTokenAndTheEmptyModel) {
    Model()->Open("ffff");
    UKeyInfo info = Model()->GetInfo();
    EXPECT_EQ(info.Vid, "");
    EXPECT_EQ(info.Csp, "");
    EXPECT_FALSE(info.Device);
    // 42 is a marker: without a device the three calls return false and must leave the caller's
    // count untouched.
    int left = 42;
    EXPECT_FALSE(Model()->VerifyPin("1", left));
    EXPECT_FALSE(Model()->ChangePin("1", "2", left));
    EXPECT_FALSE(Model()->GetRetryCount(left));
    EXPECT_EQ(left, 42);
    EXPECT_EQ(Model()->GetDeviceType(), "");
    // With no device there is nothing to register; the two calls only have to return without
    // failing.
    Model()->RegistCert();
    Model()->UnRegistCert();

    // A library that loads gives a device even when its token is not plugged in.
    Token("SKF", "a", false);
    Model()->Open("5448");
    info = Model()->GetInfo();
    EXPECT_TRUE(info.Device);
    EXPECT_EQ(info.Csp, "CSP S");
    EXPECT_EQ(info.SignCert, "");
    EXPECT_FALSE(Model()->ReadDeviceCerts());
}

TEST_F(ModelTest, ReopeningLetsTheOldDeviceGoButASnapshotKeepsIt) {
    auto spec = Token("SKF", "a");
    // The disconnect count is read from a file in this folder named after the SKF function, with 0
    // as the fallback, so the folder has to exist before the first Open.
    fs::create_directories(softtoken::FamilyFolder("SKF") / "calls");
    auto disconnects = [] {
        return softtoken::ReadNumber(softtoken::FamilyFolder("SKF") / "calls" / "SKF_DisConnectDev", 0);
    };
    Model()->Open("5448");
    UKeyInfo snapshot = Model()->GetInfo();
    Model()->Open("5448");
    EXPECT_EQ(disconnects(), 0u);  // the snapshot still holds the first device, open
    std::string sign, enc;
    EXPECT_TRUE(snapshot.Device->GetCert(sign, enc));
    EXPECT_EQ(sign, Der(spec, true));
    // Clearing the snapshot drops the last hold on the first device, which is disconnected now and
    // not at the second Open. Close then does the same for the second device, making 2.
    snapshot = UKeyInfo{};
    EXPECT_EQ(disconnects(), 1u);
    Model()->Close();
    EXPECT_EQ(disconnects(), 2u);
    EXPECT_FALSE(Model()->GetDevice());
}

// Providers differ in their third field: 1 for HW, 3 for MIXED, 2 for SW, and none for the last
// two. Certificates of the first two are listed, and of those without a value only the one whose
// name is kNamedHardwareProvider.
TEST_F(ModelTest, StoreListsHoldHardwareKeyCertificatesByKeyUsage) {
    ASSERT_TRUE(zp::RegisterKeyProvider({"HW", zp::kProvRsaFull, 1u}));
    ASSERT_TRUE(zp::RegisterKeyProvider({"MIXED", zp::kProvRsaFull, 3u}));
    ASSERT_TRUE(zp::RegisterKeyProvider({"SW", zp::kProvRsaFull, 2u}));
    ASSERT_TRUE(
        zp::RegisterKeyProvider({CUKeyModel::kNamedHardwareProvider, zp::kProvRsaFull, std::nullopt}));
    ASSERT_TRUE(zp::RegisterKeyProvider({"SILENT", zp::kProvRsaFull, std::nullopt}));
    // Key usage 0x80 puts a certificate in the signing list, 0x10 in the encryption list and 0x90
    // in both. 0x20 alone, or no extension, puts it in neither, even with a hardware provider.
    const struct {
        const char* name;
        const char* provider;  // nullptr: no key-provider information
        int usage;             // -1: no key-usage extension
        bool sign, enc;
    } rows[] = {
        {"hw-sign", "HW", 0x80, true, false},
        {"mixed-enc", "MIXED", 0x10, false, true},
        {"hw-both", "HW", 0x90, true, true},
        {"hw-keyenc", "HW", 0x20, false, false},
        {"hw-nousage", "HW", -1, false, false},
        {"sw-sign", "SW", 0x80, false, false},
        {"named-sign", CUKeyModel::kNamedHardwareProvider, 0x80, true, false},
        {"silent-sign", "SILENT", 0x80, false, false},
        {"unknown-sign", "NOT REGISTERED", 0x80, false, false},
        {"nokey-sign", nullptr, 0x80, false, false},
    };
    auto store = zp::CertStore::OpenCurrentUser("MY");
    std::vector<std::string> wantSign, wantEnc;
    // Every row gets its own serial, 1 to 10, which keeps the certificates distinct for
    // AddReplaceExisting.
    char serial = 1;
    for (const auto& row : rows) {
        CertSpec spec;
        spec.subject = {{"CN", row.name}};
        spec.serial = std::string(1, serial++);
        if (row.usage >= 0)
            spec.extensions.push_back(
                {"2.5.29.15", KeyUsageValue({static_cast<uint8_t>(row.usage)}, 0), true});
        auto cert = zp::Certificate::FromDer(MakeCert(spec));
        ASSERT_TRUE(cert);
        if (row.provider)
            cert->SetKeyProv(zp::KeyProvInfo{"c", row.provider, zp::kProvRsaFull, 0, 2});
        ASSERT_TRUE(store->AddReplaceExisting(*cert));
        // The expected lists grow in the order of the rows, so the comparisons below check the
        // order as well as the members.
        if (row.sign)
            wantSign.push_back(cert->Der());
        if (row.enc)
            wantEnc.push_back(cert->Der());
    }
    Model()->Open("ffff");  // no token: only the lists are loaded
    EXPECT_EQ(Model()->GetSignStoreCerts(), wantSign);
    EXPECT_EQ(Model()->GetEncStoreCerts(), wantEnc);
    // Reset leaves the store lists filled, while Close empties them.
    Model()->Reset();
    EXPECT_EQ(Model()->GetSignStoreCerts().size(), wantSign.size());
    Model()->Close();
    EXPECT_TRUE(Model()->GetSignStoreCerts().empty());
    EXPECT_TRUE(Model()->GetEncStoreCerts().empty());
}

// One thread keeps switching between the two tokens while the other reads. Each GetInfo result is
// used as one snapshot: if it has a device it must also have a CSP name, so a half-finished Open
// must not show through.
TEST_F(ModelTest, ThreadsShareTheModel) {
    Token("SKF", "a");
    Token("HNXA", "w");
    CUKeyModel* model = Model();
    std::thread watcher([&] {
        for (int i = 0; i < 10; ++i)
            model->Open(i % 2 ? "5448" : "2012");
    });
    for (int i = 0; i < 10; ++i) {
        UKeyInfo info = model->GetInfo();
        if (info.Device) {
            EXPECT_FALSE(info.Csp.empty());
        }
        int left = 0;
        (void)model->GetRetryCount(left);
    }
    // After the join no Open is running. The last round, i = 9, is odd and opened "5448", whose
    // token is plugged in, so a device must be there.
    watcher.join();
    EXPECT_TRUE(model->GetDevice());
}
