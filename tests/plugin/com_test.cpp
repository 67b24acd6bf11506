// The component model and the stand-in components.
#include <gtest/gtest.h>

#include "platform/components/Components.h"
#include "tests/support/TestSupport.h"

namespace {

namespace com = zeva::platform::com;
namespace components = zeva::platform::components;

// The text is parsed in lower case and printed in upper case with braces, so the comparison also
// fixes the output form. Data1 holds the first group, and Data4[7] the last two digits, 07.
TEST(ComModel, GuidTextsRoundTrip) {
    auto g = com::GuidFromString("{18201fef-1ac1-4900-8862-5ec6154bb307}");
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->Data1, 0x18201FEFu);
    EXPECT_EQ(g->Data4[7], 0x07);
    EXPECT_EQ(com::GuidToString(*g), "{18201FEF-1AC1-4900-8862-5EC6154BB307}");
    // In order: an empty text, a last group with 11 digits instead of 12, a text without braces
    // and with an underscore for the last dash, and a G among the hex digits.
    for (const char* bad : {"", "{18201FEF-1AC1-4900-8862-5EC6154BB30}",
                            "18201FEF-1AC1-4900-8862_5EC6154BB307", "{18201FEF-1AC1-4900-8862-5EC6154BB3G7}"})
        EXPECT_FALSE(com::GuidFromString(bad).has_value()) << bad;
}

TEST(ComModel, CreationCountsReferencesAndCanBeMadeToFail) {
    components::RegisterStandIns();
    components::SetConfigText("{}");
    // Counts are compared with this starting value, not with zero, so objects that are already
    // alive do not disturb the test.
    const int live = components::LiveObjects();

    com::ComPtr<com::IDispatch> ctx;
    ASSERT_EQ(com::CoCreateInstance(components::CLSID_Vardex, components::IID_IVardexContext, &ctx),
              com::S_OK);
    EXPECT_EQ(components::LiveObjects(), live + 1);
    // Asked for an interface it does not have.
    com::ComPtr<com::IDispatch> wrong;
    // A refused interface must leave the pointer empty and the count unchanged; an object made
    // before the interface check has to be released again.
    EXPECT_EQ(com::CoCreateInstance(components::CLSID_Vardex, components::IID_ICertControl, &wrong),
              com::E_NOINTERFACE);
    EXPECT_FALSE(wrong);
    EXPECT_EQ(components::LiveObjects(), live + 1);

    // An item handed out by the context lives on after the context goes.
    com::Value out = com::ComPtr<com::IDispatch>();
    EXPECT_EQ(ctx->Invoke(7, {}, &out), com::S_OK);
    com::ComPtr<com::IDispatch> item = std::get<com::ComPtr<com::IDispatch>>(out);
    // `out` holds a reference of its own. Unless it is dropped here, the item would outlive
    // `copy.Reset()` and the last count would stay at live + 1.
    out = com::Value();
    com::ComPtr<com::IDispatch> copy = item;
    ctx.Reset();
    // Context and item were two objects; now only the item is left, so it does not keep its
    // context alive.
    EXPECT_EQ(components::LiveObjects(), live + 1);
    item.Reset();
    EXPECT_EQ(components::LiveObjects(), live + 1);
    copy.Reset();
    EXPECT_EQ(components::LiveObjects(), live);

    com::SetCreationFails(components::CLSID_Vardex, true);
    EXPECT_EQ(com::CoCreateInstance(components::CLSID_Vardex, components::IID_IVardexContext, &ctx),
              com::REGDB_E_CLASSNOTREG);
    // The switch is turned off first, so that the next failure can come only from `registered`
    // being false in the configuration.
    com::SetCreationFails(components::CLSID_Vardex, false);
    ASSERT_TRUE(components::SetConfigText(R"({"VardexContext":{"registered":false}})"));
    EXPECT_EQ(com::CoCreateInstance(components::CLSID_Vardex, components::IID_IVardexContext, &ctx),
              com::REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(ctx);
    // An interface id serves here as a class id that has no registered class.
    EXPECT_EQ(com::CoCreateInstance(com::IID_IDispatch, com::IID_IDispatch, &ctx), com::REGDB_E_CLASSNOTREG);
    // The configuration outlasts a test, so it is put back to empty for whichever runs next.
    components::SetConfigText("{}");
}

TEST(ComModel, ConfigurationIsReadFromAFileAndRefusedWhenBroken) {
    const std::string dir = ::testing::TempDir();
    const std::string good = dir + "/components-good.json", bad = dir + "/components-bad.json";
    FILE* f = std::fopen(good.c_str(), "w");
    std::fputs(R"({"CertControl":{"slots":{"9":{"hr":1,"result":42}}}})", f);
    std::fclose(f);
    f = std::fopen(bad.c_str(), "w");
    std::fputs(R"({"CertControl":)", f);
    std::fclose(f);

    components::RegisterStandIns();
    ASSERT_TRUE(components::LoadConfigFile(good));
    // Three kinds of refusal: JSON that is cut off, a file that does not exist, and valid JSON
    // whose top level is an array instead of an object.
    EXPECT_FALSE(components::LoadConfigFile(bad));
    EXPECT_FALSE(components::LoadConfigFile(dir + "/missing.json"));
    EXPECT_FALSE(components::SetConfigText("[1]"));

    // The good configuration still holds.
    com::ComPtr<com::IDispatch> control;
    ASSERT_EQ(com::CoCreateInstance(components::CLSID_CertControl, components::IID_ICertControl, &control),
              com::S_OK);
    com::Value out = std::int32_t{0};
    components::StartRecording();
    // The configured `hr` of 1 comes back as S_FALSE, and `result` replaces the 0 that `out`
    // started with.
    EXPECT_EQ(control->Invoke(9, std::vector<com::Value>{com::BSTR(u"x")}, &out), com::S_FALSE);
    EXPECT_EQ(std::get<std::int32_t>(out), 42);
    ASSERT_EQ(components::RecordedCalls().size(), 1u);
    EXPECT_EQ(components::RecordedCalls()[0].slot, 9);
    components::SetConfigText("{}");
}

}  // namespace

namespace {

// The program never starts the record: a process that only makes calls (a fresh one, as the
// program is) keeps none of them, however long their arguments; a test's record stops at its limit.
TEST(ComModel, CallsAreRecordedOnlyWhenATestAsksAndBoundedly) {
    // This style runs the test program anew for the child. A plain fork would inherit a record
    // that an earlier test had started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each round makes two calls, slot 17 with the text and then slot 16, which must fill the null
    // string in `out`.
    auto call = [](int times, size_t argLength) {
        com::ComPtr<com::IDispatch> item;
        if (com::CoCreateInstance(components::CLSID_Vardex, components::IID_IVardexContext, &item) !=
            com::S_OK)
            return false;
        const com::BSTR arg(std::u16string(argLength, u'x'));
        for (int i = 0; i < times; ++i) {
            com::Value out = com::BSTR();
            if (item->Invoke(17, std::vector<com::Value>{arg}, nullptr) != com::S_OK ||
                item->Invoke(16, {}, &out) != com::S_OK || !std::get<com::BSTR>(out))
                return false;
        }
        return true;
    };
    // The child makes 4,040 calls, 40 of them in rounds with a 100,000-character text, and reports
    // through its exit code.
    EXPECT_EXIT(
        {
            components::RegisterStandIns();
            bool ok = call(2000, 10) && call(20, 100000) && components::RecordedCalls().empty();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    components::RegisterStandIns();
    components::SetConfigText("{}");
    // Five rounds make ten calls, but only the first three are kept: slots 17, 16 and 17.
    components::StartRecording(3);
    ASSERT_TRUE(call(5, 4));
    auto calls = components::RecordedCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].component, "VardexContext");
    EXPECT_EQ(calls[0].slot, 17);
    ASSERT_EQ(calls[0].in.size(), 1u);
    EXPECT_EQ(std::get<com::BSTR>(calls[0].in[0]), com::BSTR(u"xxxx"));
    EXPECT_EQ(calls[1].slot, 16);
    components::StopRecording();
    ASSERT_TRUE(call(1, 4));
    // Stopping also discards the three calls kept before, not just later ones.
    EXPECT_TRUE(components::RecordedCalls().empty());
}

TEST(ComModel, DefaultConfigurationComesFromTheProgramFolder) {
    zeva::test::ScopedFolderMap folders;
    zeva::test::WriteFile(folders.program() / "config" / "components.json",
                          "// comments are allowed\n{\"AuxObject\":{\"registered\":false}}");
    components::RegisterStandIns();
    components::LoadDefaultConfig();
    com::ComPtr<com::IDispatch> aux;
    EXPECT_EQ(com::CoCreateInstance(components::CLSID_AuxObject, components::IID_IAuxObject, &aux),
              com::REGDB_E_CLASSNOTREG);
    // Loading again without the file must return to the defaults; had the earlier setting
    // remained, AuxObject would still be unregistered.
    std::filesystem::remove(folders.program() / "config" / "components.json");
    components::LoadDefaultConfig();
    EXPECT_EQ(com::CoCreateInstance(components::CLSID_AuxObject, components::IID_IAuxObject, &aux),
              com::S_OK);
}

}  // namespace
