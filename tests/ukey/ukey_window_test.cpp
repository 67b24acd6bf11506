// The UKey manager window: token arrival and removal, paging over the store's certificates, the
// status line, the renewal offer and what happens when the program ends.
#include <atomic>
#include <ctime>
#include <functional>
#include <thread>
#include <type_traits>

#include "UKeyFixture.h"
#include "platform/process/Process.h"
#include "shell/ukey/CertStatus.h"
#include "tokens/CertFields.h"

namespace zeva::test {
namespace {

using namespace std::chrono_literals;

constexpr char kOffer[] = "您的证书即将到期，建议您立即延期证书，现在开始进行延期吗？";
constexpr char kNormal[] = "证书状态正常！";
constexpr char kExpired[] = "证书已经过期，请到营业厅更新证书！";

std::string Warning(int days) {
    return "证书即将过期，还剩" + std::to_string(days) + "天，为了保证您的业务正常进行，请及时更新证书！";
}

// A signing certificate that ends `days` whole days (plus an hour) from now; 0 means it ended an
// hour ago and -1 a day and an hour ago.
std::string EndingIn(int days) {
    CertSpec spec;
    spec.subject = {{"CN", "Days " + std::to_string(days)}};
    std::time_t now = std::time(nullptr);
    spec.notBefore = now - 400 * 86400;
    spec.notAfter = days > 0 ? now + days * 86400 + 3600 : now + days * 86400 - 3600;
    return MakeCert(spec);
}

// Message boxes that record whether each was shown after the token message's sender had returned,
// how many were up at once, and can act while one is up.
class OfferBoxes : public zp::MessageBoxService {
public:
    OfferBoxes() { zp::SetMessageBoxService(this); }
    ~OfferBoxes() override { zp::SetMessageBoxService(nullptr); }
    int Show(zp::HWND owner, const std::string& text, const std::string& caption, zp::UINT type) override {
        ++calls;
        owners.push_back(owner);
        texts.push_back(text + "|" + caption + "|" + std::to_string(type));
        // A box shown inside the sent message would keep its sender waiting for good.
        senderReturned.push_back(zp::PumpUntil([&] { return returned.load(); }, 2000));
        ++up;
        maxUp = std::max(maxUp, up);
        if (whileUp)
            whileUp();
        --up;
        return answer;
    }
    std::atomic<bool> returned{true};
    int calls = 0, up = 0, maxUp = 0;
    int answer = zp::IDCANCEL;
    std::vector<zp::HWND> owners;
    std::vector<std::string> texts;
    std::vector<bool> senderReturned;
    std::function<void()> whileUp;
};

// ---- token arrival and removal ----

TEST_F(UKeyTest, ATokenWithCertificatesIsAnnouncedShownAndOnRemovalUnregisteredAndAnnounced) {
    MakeToken("alice");
    OpenPage();
    Insert();
    EXPECT_EQ(Sent(), std::vector<std::string>{"in:Holder alice数字证书导入成功"});
    auto signRows = Rows(Control<dui::CListUI>("ls_sign_detail"));
    ASSERT_EQ(signRows.size(), 8u);
    EXPECT_EQ(signRows[0], "UKEY=软件令牌");
    EXPECT_EQ(signRows[1], "用户名称=Holder alice");
    // The token's encryption certificate matches the signing one by subject and issuer.
    EXPECT_EQ(Rows(Control<dui::CListUI>("ls_encrypt_detail")).size(), 8u);
    EXPECT_EQ(Control<dui::CRichEditUI>("et_sign_detail_text")->GetText(), kNormal);
    EXPECT_EQ(Control<dui::CRichEditUI>("et_sign_detail_text")->GetTextColor(), kStatusGreen);
    ASSERT_EQ(MyCount(), 2u);

    SentAndClear();
    softtoken::UnplugToken("SKF", "alice");
    Remove("ffff");  // another device: nothing happens
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(MyCount(), 2u);
    Remove();
    EXPECT_EQ(Sent(), std::vector<std::string>{"out:Holder alice数字证书删除成功"});
    EXPECT_EQ(MyCount(), 0u);
    EXPECT_TRUE(Rows(Control<dui::CListUI>("ls_sign_detail")).empty());
    EXPECT_TRUE(Rows(Control<dui::CListUI>("ls_encrypt_detail")).empty());
    // The status keeps its text, in black, until a token is shown again.
    EXPECT_EQ(Control<dui::CRichEditUI>("et_sign_detail_text")->GetText(), kNormal);
    EXPECT_EQ(Control<dui::CRichEditUI>("et_sign_detail_text")->GetTextColor(), 0u);
    // The model was reopened for the same vendor: the library is there, the token is not.
    EXPECT_TRUE(CUKeyModel::GetInstance()->GetInfo().Device);
    EXPECT_EQ(CUKeyModel::GetInstance()->GetInfo().SignCert, "");
}

TEST_F(UKeyTest, TheVendor155bKeepsItsCertificatesWhenItGoes) {
    MakeToken("keep", 365, 10, "155b");
    OpenPage();
    Insert("155b");
    ASSERT_EQ(MyCount(), 2u);
    SentAndClear();
    Remove("155b");
    EXPECT_EQ(Sent(), std::vector<std::string>{"out:Holder keep数字证书删除成功"});
    EXPECT_EQ(MyCount(), 2u);
}

TEST_F(UKeyTest, WithoutStoreCertificatesOrWithoutADeviceTheTextsSayNoCertificate) {
    OpenPage();
    // No device at all: nothing is sent either way.
    Insert("ffff");
    Remove("ffff");
    EXPECT_TRUE(Sent().empty());

    // A library that loads without its token: a device, but no certificate.
    softtoken::TokenSpec spec;
    spec.name = "absent";
    ASSERT_EQ(softtoken::MakeToken(spec), "");
    Insert();
    Remove();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"in:设备插入（没有证书）", "out:设备拔出（没有证书）"}));
    EXPECT_EQ(Control<dui::CRichEditUI>("et_sign_detail_text")->GetText(), "当前未插入密码设备");
}

TEST_F(UKeyTest, AFirstCertificateWithoutANameIsShownButNotAnnounced) {
    CertSpec spec;
    spec.subject = {};  // no attribute to take a name from
    spec.issuer = {{"CN", "ZEVA CA"}};
    spec.extensions.push_back({"2.5.29.15", KeyUsageValue({0x80}, 7), true});
    ASSERT_TRUE(AddCertToMyWithKeyProv(MakeCert(spec), kHardwareCsp, "C-none", 2));
    MakeToken("alice");
    OpenPage();
    CUKeyModel* model = CUKeyModel::GetInstance();
    model->Open("5448");
    model->LoadStoreCerts();  // only the nameless certificate is in the store
    zp::SendMessage(page->Window(), WM_KEY_INSERTED, reinterpret_cast<zp::WPARAM>("5448"),
                    static_cast<zp::LPARAM>(main.hwnd()));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Rows(Control<dui::CListUI>("ls_sign_detail")).size(), 8u);
}

// ---- paging ----

TEST_F(UKeyTest, PagingStopsAtBothEndsAndFollowsAShorterList) {
    std::string a = AddStoreCert("Cert A", true, 1900000000, "\x0A");
    AddStoreCert("Cert A", false, 1900000000, "\x0B");  // A's encryption partner
    AddStoreCert("Cert B", true, 1900000000, "\x0C");
    AddStoreCert("Cert C", true, 1900000000, "\x0D");
    OpenPage();
    CUKeyModel* model = CUKeyModel::GetInstance();
    model->LoadStoreCerts();
    std::vector<std::string> order;
    for (const std::string& der : model->GetSignStoreCerts())
        order.push_back(GetSubjectName(der));
    ASSERT_EQ(order.size(), 3u);

    auto* sign = Control<dui::CListUI>("ls_sign_detail");
    auto* encrypt = Control<dui::CListUI>("ls_encrypt_detail");
    auto shownName = [&] { return sign->GetCount() > 1 ? sign->GetItemAt(1)->GetText(1) : std::string(); };

    Dlg().ShowCert(0);
    const struct {
        const char* button;
        int index;
    } steps[] = {{"btn_cert_prev", 0}, {"btn_cert_next", 1}, {"btn_cert_next", 2}, {"btn_cert_next", 2},
                 {"btn_cert_prev", 1}, {"btn_cert_prev", 0}, {"btn_cert_prev", 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.button) + " to " + std::to_string(step.index));
        Control<dui::CButtonUI>(step.button)->Click();
        EXPECT_EQ(shownName(), order[static_cast<size_t>(step.index)]);
        // Rows are tagged with their index.
        EXPECT_EQ(sign->GetItemAt(7)->GetTag(), 7u);
        EXPECT_EQ(encrypt->GetCount(), order[static_cast<size_t>(step.index)] == "Cert A" ? 8 : 0);
    }

    // At the last certificate, the list shrinks to one: the next show lowers the index.
    Control<dui::CButtonUI>("btn_cert_next")->Click();
    Control<dui::CButtonUI>("btn_cert_next")->Click();
    ASSERT_EQ(shownName(), order[2]);
    for (const auto& cert : zp::CertStore::OpenCurrentUser("MY")->Certificates()) {
        if (GetSubjectName(cert->Der()) != "Cert A") {
            ASSERT_TRUE(zp::CertStore::OpenCurrentUser("MY")->Delete(*cert));
        }
    }
    model->LoadStoreCerts();
    Dlg().ShowCert(0);
    EXPECT_EQ(shownName(), "Cert A");
    EXPECT_EQ(GetSubjectName(a), "Cert A");
}

TEST_F(UKeyTest, TabButtonsSelectTheirPages) {
    OpenPage();
    auto* tab = Control<dui::CTabLayoutUI>("tl_ukey_main");
    ASSERT_EQ(tab->GetCount(), 3);
    const struct {
        const char* button;
        int page;
    } cases[] = {{"btn_ukey_pin", 2}, {"btn_ukey_exchange", 1}, {"btn_ukey_sign", 0}};
    for (const auto& c : cases) {
        Control<dui::CButtonUI>(c.button)->Click();
        EXPECT_EQ(tab->GetCurSel(), c.page) << c.button;
    }
    // The panes of the custom controls are in the tree.
    EXPECT_NE(Dlg().PaintManager().FindControl("et_newpin2"), nullptr);
    EXPECT_NE(Dlg().PaintManager().FindControl("btn_sign_delay"), nullptr);
}

// Every control the window and its panes use is in our skin, of the kind the window expects.
TEST_F(UKeyTest, TheSkinHasEveryControlWithItsKind) {
    OpenPage();
    auto& pm = Dlg().PaintManager();
    auto is = [&](const char* name, auto* kind) {
        using Kind = std::remove_pointer_t<decltype(kind)>;
        EXPECT_NE(dynamic_cast<Kind*>(pm.FindControl(name)), nullptr) << name;
    };
    is("tl_ukey_main", static_cast<dui::CTabLayoutUI*>(nullptr));
    for (const char* list : {"ls_sign_detail", "ls_encrypt_detail"})
        is(list, static_cast<dui::CListUI*>(nullptr));
    is("et_sign_detail_text", static_cast<dui::CRichEditUI*>(nullptr));
    is("et_pin_detail_text", static_cast<dui::CLabelUI*>(nullptr));
    for (const char* edit : {"et_pin", "et_oldpin", "et_newpin", "et_newpin2"}) {
        is(edit, static_cast<dui::CEditUI*>(nullptr));
        EXPECT_TRUE(Control<dui::CEditUI>(edit)->IsPasswordMode()) << edit;
    }
    for (const char* button :
         {"btn_ukey_sign", "btn_ukey_exchange", "btn_ukey_pin", "btn_cert_prev", "btn_cert_next",
          "btn_pin_verify", "btn_pin_ok", "btn_pin_reset", "btn_sign_detail", "btn_sign_export",
          "btn_encrypt_detail", "btn_encrypt_export", "btn_seal_detail", "btn_sign_delay"})
        is(button, static_cast<dui::CButtonUI*>(nullptr));
    EXPECT_EQ(Dlg().GetWidget()->size(), QSize(CUKeyPage::kWidth, CUKeyPage::kHeight));

    // The skin viewer draws each of the three layouts. (A sanitized viewer would report the font
    // library's caches as leaks at its end, and Qt's own uninstrumented threads as races.)
    ScopedEnv noLeakCheck("ASAN_OPTIONS", "detect_leaks=0");
    ScopedEnv noQtRaces("TSAN_OPTIONS", "report_bugs=0");
    for (const char* skin : {"ukey.xml", "sign.xml", "pin.xml"}) {
        const std::string out = (folders.tmp() / (std::string(skin) + ".png")).string();
        const std::string file = (folders.program() / "skin" / "default" / skin).string();
        pid_t pid =
            zp::SpawnProcess(BuiltFile("zeva-skinview"), {"zeva-skinview", file, "650", "474", out}, false);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(zp::WaitProcess(pid), 0) << skin;
        EXPECT_TRUE(fs::file_size(out) > 0) << skin;
    }
}

TEST_F(UKeyTest, TheSealButtonFollowsTheSealCheckSetting) {
    for (bool on : {false, true}) {
        Settings(on ? "SealCheck=true" : "SealCheck=false");
        OpenPage();
        EXPECT_EQ(Control<dui::CButtonUI>("btn_seal_detail")->IsVisible(), on);
        page.reset();
    }
}

// ---- status line ----

TEST_F(UKeyTest, StatusLineOverDelayDaysAndDaysToExpiry) {
    AddStoreCert("Listed", true);
    OpenPage();
    CUKeyModel* model = CUKeyModel::GetInstance();
    model->LoadStoreCerts();
    auto* status = Control<dui::CRichEditUI>("et_sign_detail_text");

    std::map<int, std::string> certs;
    for (int days : {45, 30, 29, 0, -1})
        certs[days] = EndingIn(days);
    const struct {
        const char* delayDays;
        int days;
        std::string text;
        uint32_t colour;
    } cases[] = {
        {"", 45, kNormal, kStatusGreen},    {"", 30, kNormal, kStatusGreen},
        {"", 29, kNormal, kStatusGreen},    {"", 0, kExpired, kStatusRed},
        {"", -1, kExpired, kStatusRed},     {"30", 45, kNormal, kStatusGreen},
        {"30", 30, kNormal, kStatusGreen},  {"30", 29, Warning(29), kStatusYellow},
        {"30", 0, kExpired, kStatusRed},    {"30", -1, kExpired, kStatusRed},
        {"abc", 45, kNormal, kStatusGreen}, {"abc", 30, kNormal, kStatusGreen},
        {"abc", 29, kNormal, kStatusGreen}, {"abc", 0, kExpired, kStatusRed},
        {"abc", -1, kExpired, kStatusRed},  {" 30", 45, kNormal, kStatusGreen},
        {" 30", 30, kNormal, kStatusGreen}, {" 30", 29, Warning(29), kStatusYellow},
        {" 30", 0, kExpired, kStatusRed},   {" 30", -1, kExpired, kStatusRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("EnableDelayDays \"") + c.delayDays + "\", days " + std::to_string(c.days));
        Settings(std::string("EnableDelayDays=") + c.delayDays);
        // With the token's signing certificate the line is set...
        model->SetSignCert(certs[c.days]);
        Dlg().ShowCert(0);
        EXPECT_EQ(status->GetText(), c.text);
        EXPECT_EQ(status->GetTextColor(), c.colour);
        // ...without it the line keeps its text, drawn in black after the display was cleared.
        model->SetSignCert("");
        status->SetText("unchanged");
        Dlg().ShowCert(0);
        EXPECT_EQ(status->GetText(), "unchanged");
        EXPECT_EQ(status->GetTextColor(), 0u);
    }
}

TEST_F(UKeyTest, DelayDaysAreReadWithBlanksSignAndSaturation) {
    const struct {
        const char* text;
        int days;
    } cases[] = {{"", 0},
                 {"abc", 0},
                 {"30", 30},
                 {" 30", 30},
                 {"\t+7x", 7},
                 {"-5", -5},
                 {"30 days", 30},
                 {"- 5", 0},
                 {"99999999999", 2147483647},
                 {"-99999999999", -2147483647 - 1}};
    for (const auto& c : cases)
        EXPECT_EQ(CAppSettings::DelayDaysFromText(c.text), c.days) << '"' << c.text << '"';
}

// ---- renewal offer ----

TEST_F(UKeyTest, TheOfferComesOnlyWithAutoDelayAndOnlyAfterTheSenderReturned) {
    MakeToken("soon", 10);  // inside the default 30-day warning period below
    for (bool autoDelay : {false, true}) {
        SCOPED_TRACE(autoDelay ? "AutoDelay on" : "AutoDelay off");
        Settings(std::string("EnableDelayDays=30\nAutoDelay=") + (autoDelay ? "true" : "false"));
        OfferBoxes boxes;
        boxes.returned = false;
        OpenPage();
        CUKeyModel* model = CUKeyModel::GetInstance();
        model->Open("5448");
        model->RegistCert();
        model->LoadStoreCerts();
        // The token's certificate ends whole days from its making: the count of days left can
        // drop by one while the test runs (a slow, sanitized build), so the page's count is that
        // of before or of after.
        const int daysBefore = GetDaysToExpiry(model->GetInfo().SignCert);
        // As the key watcher does: a send from its own thread, which waits for the answer.
        std::thread watcher([&] {
            zp::SendMessage(page->Window(), WM_KEY_INSERTED, reinterpret_cast<zp::WPARAM>("5448"),
                            static_cast<zp::LPARAM>(main.hwnd()));
            boxes.returned = true;
        });
        zp::PumpUntil([&] { return boxes.returned.load() && (!autoDelay || boxes.calls > 0); }, 3000);
        watcher.join();
        zp::PumpMessages();
        const std::string shown = Control<dui::CRichEditUI>("et_sign_detail_text")->GetText();
        const int daysAfter = GetDaysToExpiry(model->GetInfo().SignCert);
        EXPECT_TRUE(shown == Warning(daysBefore) || shown == Warning(daysAfter)) << shown;
        if (!autoDelay) {
            EXPECT_EQ(boxes.calls, 0);
        } else {
            ASSERT_EQ(boxes.calls, 1);
            EXPECT_EQ(boxes.texts[0], std::string(kOffer) + "|证书延期|" +
                                          std::to_string(zp::MB_OKCANCEL | zp::MB_ICONQUESTION));
            EXPECT_EQ(boxes.owners[0], 0u);
            EXPECT_TRUE(boxes.senderReturned[0]);
        }
        page.reset();
    }
    EXPECT_TRUE(RenewalStarts().empty());  // both cancelled or never asked
}

TEST_F(UKeyTest, OneOfferAtATimeAndOkStartsTheRenewalProgramOnce) {
    Settings("EnableDelayDays=30\nAutoDelay=true");
    MakeToken("soon", 10);
    AddStoreCert("Second", true);
    OfferBoxes boxes;
    boxes.answer = zp::IDOK;
    // Paging while the box is up asks again; no second box may come up, then or later.
    boxes.whileUp = [&] {
        Dlg().ShowNextCert();
        Dlg().ShowPrevCert();
        zp::PumpMessages();
    };
    OpenPage();
    Insert();
    zp::PumpMessages();
    zp::PumpMessages();
    EXPECT_EQ(boxes.calls, 1);
    EXPECT_EQ(boxes.maxUp, 1);
    ASSERT_TRUE(RenewalProgramsEnded());
    EXPECT_EQ(RenewalStarts(), std::vector<std::string>{"started\t0"});

    // Two shows before the loop runs: one offer. A token pulled while the box is up: OK starts
    // nothing.
    boxes.whileUp = [] { CUKeyModel::GetInstance()->Close(); };
    Dlg().ShowCert(0);
    Dlg().ShowCert(0);
    zp::PumpMessages();
    zp::PumpMessages();
    EXPECT_EQ(boxes.calls, 2);
    ASSERT_TRUE(RenewalProgramsEnded());
    EXPECT_EQ(RenewalStarts().size(), 1u);
}

// ---- program end ----

TEST_F(UKeyTest, AtTheEndTheCertificatesLeaveAndNothingIsShownSentOrStarted) {
    Settings("EnableDelayDays=30\nAutoDelay=true");
    MakeToken("ending", 5);
    OfferBoxes boxes;
    boxes.answer = zp::IDOK;
    OpenPage();
    Insert();
    zp::PumpMessages();
    ASSERT_EQ(boxes.calls, 1);
    ASSERT_EQ(MyCount(), 2u);
    SentAndClear();

    page.reset();
    zp::PumpMessages();
    EXPECT_EQ(boxes.calls, 1);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(MyCount(), 0u);
    // The model went with the window: a new one holds nothing.
    EXPECT_FALSE(CUKeyModel::GetInstance()->GetInfo().Device);
    ASSERT_TRUE(RenewalProgramsEnded());
    EXPECT_EQ(RenewalStarts().size(), 1u);  // only the one the user accepted earlier
}

}  // namespace
}  // namespace zeva::test
