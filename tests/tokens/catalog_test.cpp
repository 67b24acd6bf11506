// The token-vendor catalogue and the device factory's choice of device.
#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/Logger.h"
#include "platform/codepage/CodePage.h"
#include "softtoken/common/SoftToken.h"
#include "softtoken/common/TokenMaker.h"
#include "tests/support/TestSupport.h"
#include "tokens/DeviceFactory.h"
#include "tokens/KoalDevice.h"
#include "tokens/ProviderCatalog.h"
#include "tokens/SKFDevice.h"
#include "tokens/WQDevice.h"

using namespace zeva::test;
namespace fs = std::filesystem;

namespace {

// The catalogue is a process-wide singleton that reads its file once, so it is dropped before each
// test and again after it. Otherwise one test would see the records of another. The destructor
// body runs before folders_ is destroyed, so the instance goes while its folder still exists.
class CatalogTest : public ::testing::Test {
protected:
    CatalogTest() { CProviderCatalog::DestroyInstance(); }
    ~CatalogTest() override { CProviderCatalog::DestroyInstance(); }

    void WriteCatalog(const std::string& xml) {
        WriteFile(folders_.program() / "config" / "provider.xml", xml);
    }
    // Call this only after WriteCatalog: the first call fixes the contents until DestroyInstance.
    CProviderCatalog* Catalog() { return CProviderCatalog::GetInstance(); }

    ScopedFolderMap folders_;
};

// Three records share VID 055c so that order, PID and index matter in lookups. The rest are
// decoys: a Vendor outside any section, a lower-case element, a File without a Vendor, and a Reg
// attribute where it must be ignored.
const char* kCatalog = R"(<?xml version="1.0"?>
<Vendor Name="outside" VID="9999" Path="outside.so"/>
<SDK>
  <Vendor Name="Control" CLSID="{1234}" OriPath="SDK\ctl">
    <File Name="ctl.ocx" Version="1.2" Path="System32" Reg="1"/>
  </Vendor>
</SDK>
<Provider>
  <File Name="stray.dll" Path="."/>
  <vendor Name="lower" VID="7777" Path="lower.so"/>
  <Vendor Name="A1" VID="055c" PID="e618" Type="SKF" Path="a1.so" CSP="CSP A" Remark="Label A" OriPath="Drv\A">
    <File Name="a1.so" Version="1.0" Path="." Reg="1"/>
    <File Name="a1.sys" Version="2.0" Path="System32"/>
  </Vendor>
  <Vendor Name="A2" VID="055c" Type="WQ" Path="a2.so" CSP="CSP B" Remark="Label B"/>
  <Vendor Name="A3" VID="055c" PID="e618" Type="KOAL" Path="a3.so" CSP="CSP C"/>
</Provider>
)";

}  // namespace

TEST_F(CatalogTest, ReadsProviderRecordsInFileOrder) {
    WriteCatalog(kCatalog);
    const auto& types = Catalog()->GetKeyTypes();
    ASSERT_EQ(types.size(), 3u);  // not the lower-case "vendor", not the one outside Provider
    EXPECT_EQ(types[0].Name, "A1");
    EXPECT_EQ(types[0].Remark, "Label A");
    // The stray File directly under Provider belongs to no record, so A1 has just its own two.
    ASSERT_EQ(types[0].files.size(), 2u);
    EXPECT_EQ(types[0].files[0].Name, "a1.so");
    // The File element has no OriPath of its own; it takes the one of the Vendor around it.
    EXPECT_EQ(types[0].files[0].OriPath, "Drv\\A");
    EXPECT_EQ(types[0].files[0].Reg, "");  // never in the Provider section
    EXPECT_EQ(types[0].files[1].Path, "System32");
    EXPECT_EQ(types[1].PID, "");
    EXPECT_TRUE(types[1].files.empty());

    std::string doc;
    // Other sections are read through the static functions, since the shared instance keeps only
    // Provider records. Here Reg is kept, and an attribute that is absent, such as VID, reads as
    // an empty string.
    ASSERT_TRUE(CProviderCatalog::ReadCatalogFile(doc));
    auto sdk = CProviderCatalog::ReadSection(doc, "SDK");
    ASSERT_EQ(sdk.size(), 1u);
    EXPECT_EQ(sdk[0].CLSID, "{1234}");
    EXPECT_EQ(sdk[0].VID, "");
    ASSERT_EQ(sdk[0].files.size(), 1u);
    EXPECT_EQ(sdk[0].files[0].Reg, "1");
    EXPECT_EQ(sdk[0].files[0].OriPath, "SDK\\ctl");
}

TEST_F(CatalogTest, Lookups) {
    WriteCatalog(kCatalog);
    CProviderCatalog* c = Catalog();
    KeyTypeInfo info;
    // FindByVid fills only part of the caller's record. This marker and the empty file list below
    // show that Remark and files are left out, although A1 has both.
    info.Remark = "kept";
    ASSERT_TRUE(c->FindByVid("055c", info));
    EXPECT_EQ(info.Name, "A1");
    EXPECT_EQ(info.CSP, "CSP A");
    EXPECT_EQ(info.Remark, "kept");  // not copied
    EXPECT_TRUE(info.files.empty());

    // The index counts matches from 0, not records. For PID 0001 both A1 and A3 are passed over,
    // so A2 is match 0 and there is no match 1. A failed lookup leaves the record untouched.
    const struct {
        const char* pid;
        int index;
        const char* name;  // nullptr: none
    } rows[] = {
        {"e618", 0, "A1"},    {"e618", 1, "A2"}, {"e618", 2, "A3"},
        {"e618", 3, nullptr}, {"0001", 0, "A2"},  // a record without PID matches any PID
        {"0001", 1, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.pid) + "#" + std::to_string(row.index));
        KeyTypeInfo found;
        found.Name = "untouched";
        EXPECT_EQ(c->FindByVidPid("055c", row.pid, found, row.index), row.name != nullptr);
        EXPECT_EQ(found.Name, row.name ? row.name : "untouched");
    }

    // Here it is the question's empty PID that matches any record.
    EXPECT_EQ(c->FindPathByVidPid("055c", "0001"), "");
    EXPECT_EQ(c->FindPathByVidPid("055c", ""), "a1.so");
    EXPECT_EQ(c->FindPathByVidPid("055c", "e618"), "a1.so");
    EXPECT_EQ(c->FindPathByVid("055c"), "a1.so");
    EXPECT_EQ(c->FindPathByVid("055C"), "");  // exact, case included
    EXPECT_EQ(c->FindCspByVid("055c"), "CSP A");
    EXPECT_EQ(c->FindRemarkByCsp("CSP B"), "Label B");
    EXPECT_EQ(c->FindRemarkByCsp("csp b"), "");
    // 7777 stands only in the lower-case element and 9999 only outside Provider, so neither became
    // a record.
    EXPECT_FALSE(c->FindByVid("7777", info));
    EXPECT_FALSE(c->FindByVid("9999", info));
}

TEST_F(CatalogTest, ReadsOnlyTheFirst10240Bytes) {
    std::string xml = "<Provider>\n<Vendor Name=\"early\" VID=\"0001\"/>\n";
    // The padding places the limit inside the second record. With n bytes before it, the comment
    // adds 4 + (10240 - n - 20) + 4, which ends at 10228; the last 12 bytes read are "<Vendor
    // Name", so "late" is cut off.
    xml += "<!--" + std::string(CProviderCatalog::kMaxRead - xml.size() - 20, 'x') + "-->\n";
    xml += "<Vendor Name=\"late\" VID=\"0002\"/>\n</Provider>\n";
    ASSERT_GT(xml.size(), CProviderCatalog::kMaxRead);
    WriteCatalog(xml);
    // A fresh logger is made on the next use, so the warning looked for below lands in a log that
    // belongs to this test.
    CLogger::DestroyInstance();
    std::string doc;
    ASSERT_TRUE(CProviderCatalog::ReadCatalogFile(doc));
    EXPECT_EQ(doc, xml.substr(0, CProviderCatalog::kMaxRead));
    for (const auto& type : Catalog()->GetKeyTypes())
        EXPECT_NE(type.Name, "late");
    EXPECT_NE(
        ReadFile(CLogger::GetInstance(0)->GetFilePath()).find("provider.xml is longer than 10240 bytes"),
        std::string::npos);
    CLogger::DestroyInstance();
}

TEST_F(CatalogTest, MissingOrBrokenFilesGiveAnEmptyCatalogue) {
    EXPECT_TRUE(Catalog()->GetKeyTypes().empty());
    // Read once: a file written later is not seen.
    WriteCatalog(kCatalog);
    EXPECT_TRUE(Catalog()->GetKeyTypes().empty());
    CProviderCatalog::DestroyInstance();
    for (const char* doc :
         {"", "<Provider", "<Provider><Vendor VID=\"1\"", "\xff\xfe<\0P", "<SDK><Vendor VID=\"1\"/></SDK>"}) {
        SCOPED_TRACE(doc);
        WriteCatalog(doc);
        // A local object with an explicit Load leaves the singleton out, so every broken document
        // is parsed afresh.
        CProviderCatalog catalog;
        catalog.Load();
        KeyTypeInfo info;
        // A record whose element is never closed may be kept or dropped; what matters is that
        // parsing ends and invents nothing. VID "2" occurs in none of the documents.
        EXPECT_LE(catalog.GetKeyTypes().size(), 1u);
        EXPECT_FALSE(catalog.FindByVid("2", info));
    }
}

TEST_F(CatalogTest, GbkCatalogueIsReadAsGbk) {
    // The file holds GBK bytes while the lookup must return UTF-8, so a remark passed through
    // without conversion would not compare equal.
    std::string remark = zeva::platform::Utf8ToGbk("龙脉");
    WriteCatalog("<Provider><Vendor VID=\"0001\" CSP=\"X\" Remark=\"" + remark + "\"/></Provider>");
    EXPECT_EQ(Catalog()->FindRemarkByCsp("X"), "龙脉");
}

// ---- The factory ----

class FactoryTest : public CatalogTest {
protected:
    FactoryTest() {
        // The program folder holds the libraries, as installed.
        for (const char* lib :
             {"libzeva_skf.so", "libzeva_skf_noexport.so", "KL_CSPBase.dll", "libzeva_hnxa.so"})
            fs::copy_file(BuiltFile(lib), folders_.program() / lib);
        // A KOAL record names an SKF library because the factory asks the token through it before
        // choosing the class. The last two records point at libraries that exist but lack entry
        // points their type needs.
        WriteCatalog(R"(<Provider>
  <Vendor Name="skf" VID="5448" PID="0004" Type="SKF" Path="libzeva_skf.so" CSP="CSP S"/>
  <Vendor Name="wq" VID="2012" Type="WQ" Path="libzeva_hnxa.so" CSP="CSP W"/>
  <Vendor Name="koal" VID="1d99" Type="KOAL" Path="libzeva_skf.so" CSP="CSP K"/>
  <Vendor Name="koal-noskf" VID="1d98" Type="KOAL" Path="missing.so" CSP="CSP K"/>
  <Vendor Name="lower" VID="1111" Type="skf" Path="libzeva_skf.so"/>
  <Vendor Name="empty" VID="2222" Path="libzeva_skf.so"/>
  <Vendor Name="broken" VID="3333" Type="SKF" Path="libzeva_skf_noexport.so"/>
  <Vendor Name="wq-noload" VID="4444" Type="WQ" Path="libzeva_skf.so"/>
</Provider>)");
    }
    // Both token calls return an error text, so an empty string means success. A failed ASSERT
    // here leaves only this helper, not the test that called it.
    void SkfToken(const std::string& serial) {
        softtoken::TokenSpec spec;
        spec.family = "SKF";
        spec.name = "k";
        spec.alg = "sm2";
        spec.serial = serial;
        spec.productCode = 99;
        ASSERT_EQ(softtoken::MakeToken(spec), "");
        ASSERT_EQ(softtoken::PlugToken("SKF", "k"), "");
    }
};

enum class Kind { None, Skf, Koal, Wq };

// A null pointer and a device of some other class both give None.
Kind KindOf(CDeviceBase* device) {
    if (!device)
        return Kind::None;
    if (dynamic_cast<CSKFDevice*>(device))
        return Kind::Skf;
    if (dynamic_cast<CKoalDevice*>(device))
        return Kind::Koal;
    return dynamic_cast<CWQDevice*>(device) ? Kind::Wq : Kind::None;
}

TEST_F(FactoryTest, PicksTheDeviceByType) {
    const struct {
        const char* vid;
        const char* skfSerial;  // nullptr: no SKF token plugged in
        Kind kind;
    } rows[] = {
        {"5448", nullptr, Kind::Skf},
        {"2012", nullptr, Kind::Wq},
        {"1d99", "AB-KOALSC-01", Kind::Skf},  // the newer Koal model speaks SKF
        {"1d99", "AB-koalsc-01", Kind::Koal},
        {"1d99", nullptr, Kind::Koal},  // no token to ask: the older library
        {"1d98", nullptr, Kind::Koal},  // SKF library does not load
        {"1111", nullptr, Kind::Skf},
        {"2222", nullptr, Kind::Skf},
        {"3333", nullptr, Kind::None},  // library lacks an entry point
        {"4444", nullptr, Kind::None},
        {"0000", nullptr, Kind::None},  // not in the catalogue
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.vid) + " " + (row.skfSerial ? row.skfSerial : "-"));
        // Tokens of the row before are removed, so a row without a serial really has none plugged
        // in.
        fs::remove_all(softtoken::FamilyFolder("SKF"));
        if (row.skfSerial)
            SkfToken(row.skfSerial);
        KeyTypeInfo info;
        info.Name = "untouched";
        // The caller owns the returned device, which may be null; deleting null below does
        // nothing.
        CDeviceBase* device = CDeviceFactory::CreateDevice(row.vid, info);
        EXPECT_EQ(KindOf(device), row.kind);
        // The record is filled by the catalogue lookup, before any library is loaded. VIDs 3333
        // and 4444 therefore yield no device but still a filled record; only an unknown VID leaves
        // it untouched.
        if (std::string(row.vid) == "0000")
            EXPECT_EQ(info.Name, "untouched");
        else
            EXPECT_EQ(info.VID, row.vid);
        delete device;
    }
}

TEST_F(FactoryTest, SkfTypePassesTheVidAndTheSecondFormCountsMatches) {
    SkfToken("S1");
    KeyTypeInfo info;
    // This form also takes a PID and the number of the match wanted, counted from 0.
    std::unique_ptr<CDeviceBase> device(CDeviceFactory::CreateDevice("5448", "0004", info, 0));
    ASSERT_TRUE(device);
    EXPECT_EQ(info.Path, "libzeva_skf.so");
    EXPECT_EQ(info.CSP, "CSP S");
    std::string code;
    ASSERT_TRUE(device->GetHTDeviceType(code));
    EXPECT_EQ(code, "99");  // the product-code call is resolved only for "5448"
    // Only one record fits 5448 and 0004, so match 1 does not exist; below, PID 0005 differs from
    // the record's 0004 and even match 0 is missing.
    EXPECT_EQ(CDeviceFactory::CreateDevice("5448", "0004", info, 1), nullptr);
    EXPECT_EQ(CDeviceFactory::CreateDevice("5448", "0005", info, 0), nullptr);
}
