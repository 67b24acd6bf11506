// The PIN pane against the SKF software token: length rules, the texts without a token, the
// mismatch, wrong PINs with the tries left, a token that cannot be reached, and the fields.
#include "UKeyFixture.h"

namespace zeva::test {
namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF1AA50C;

class PinPaneTest : public UKeyTest {
protected:
    void SetUp() override {
        UKeyTest::SetUp();
        OpenPage();
        pin = Control<dui::CEditUI>("et_pin");
        oldPin = Control<dui::CEditUI>("et_oldpin");
        newPin = Control<dui::CEditUI>("et_newpin");
        newPin2 = Control<dui::CEditUI>("et_newpin2");
        label = Control<dui::CLabelUI>("et_pin_detail_text");
    }
    void OpenToken(uint32_t maxRetry = 10) {
        MakeToken("pin", 365, maxRetry);
        CUKeyModel::GetInstance()->Open("5448");
    }
    void Click(const char* button) { Control<dui::CButtonUI>(button)->Click(); }
    // How often the token's library was asked to verify or change the PIN.
    static int TokenCalls(const char* entry) {
        std::string n = ReadFile(softtoken::TokenFolder("SKF", "x").parent_path() / "calls" / entry);
        return n.empty() ? 0 : std::stoi(n);
    }
    static void CountCalls() {
        std::error_code ec;
        fs::create_directories(softtoken::TokenFolder("SKF", "x").parent_path() / "calls", ec);
    }
    void ExpectLabel(const std::string& text, uint32_t colour) {
        EXPECT_EQ(label->GetText(), text);
        EXPECT_EQ(label->GetTextColor(), colour);
    }

    dui::CEditUI *pin = nullptr, *oldPin = nullptr, *newPin = nullptr, *newPin2 = nullptr;
    dui::CLabelUI* label = nullptr;
};

TEST_F(PinPaneTest, VerifySequence) {
    OpenToken();
    CountCalls();
    const struct {
        std::string pin;
        std::string text;
        uint32_t colour;
        std::string fieldAfter;
        int verifyCalls;  // calls to the token so far
    } steps[] = {
        {"12345", "您输入的密码长度错误！密码长度为6-16位！", kRed, "12345", 0},
        {"", "您输入的密码长度错误！密码长度为6-16位！", kRed, "", 0},
        {"12345678901234567", "您输入的密码有误! 你还可以尝试9次", kRed, "12345678901234567", 1},
        {"123456", "您输入的密码有误! 你还可以尝试8次", kRed, "123456", 2},
        {"12345678", "您输入的密码正确!", kGreen, "", 3},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.pin);
        pin->SetText(s.pin);
        Click("btn_pin_verify");
        ExpectLabel(s.text, s.colour);
        EXPECT_EQ(pin->GetText(), s.fieldAfter);
        EXPECT_EQ(TokenCalls("SKF_VerifyPIN"), s.verifyCalls);
    }
}

TEST_F(PinPaneTest, ChangeSequence) {
    OpenToken();
    const std::string length = "您输入的密码长度错误！新密码长度为6-16位！";
    const struct {
        std::string oldPin, newPin, repeat;
        std::string text;
        uint32_t colour;
        bool fieldsKept;
    } steps[] = {
        {"123", "abcdef", "abcdef", length, kRed, true},
        {"12345678901234567", "abcdef", "abcdef", length, kRed, true},
        {"1234", "abcde", "abcde", length, kRed, true},
        {"1234", "abcdefghijklmnopq", "abcdefghijklmnopq", length, kRed, true},
        // Old of 4 and new of 6 pass the length rule; new and repeat differ in case only.
        {"1234", "abcdef", "abcdeF", "您两次输入的不一致！请重新输入！", kRed, true},
        {"00000000", "abcdef", "abcdef", "修改密码失败！你还可以尝试9次", kRed, true},
        {"12345678", "87654321", "87654321", "修改密码成功！", kGreen, false},
    };
    pin->SetText("untouched");
    for (const auto& s : steps) {
        SCOPED_TRACE(s.oldPin + " -> " + s.newPin + " / " + s.repeat);
        oldPin->SetText(s.oldPin);
        newPin->SetText(s.newPin);
        newPin2->SetText(s.repeat);
        Click("btn_pin_ok");
        ExpectLabel(s.text, s.colour);
        EXPECT_EQ(oldPin->GetText(), s.fieldsKept ? s.oldPin : "");
        EXPECT_EQ(newPin->GetText(), s.fieldsKept ? s.newPin : "");
        EXPECT_EQ(newPin2->GetText(), s.fieldsKept ? s.repeat : "");
        EXPECT_EQ(pin->GetText(), "untouched");
    }
    // The token took the new PIN.
    pin->SetText("87654321");
    Click("btn_pin_verify");
    ExpectLabel("您输入的密码正确!", kGreen);

    // Reset empties the four fields and the label; the label keeps its colour.
    pin->SetText("1");
    oldPin->SetText("2");
    newPin->SetText("3");
    newPin2->SetText("4");
    Click("btn_pin_reset");
    for (auto* edit : {pin, oldPin, newPin, newPin2})
        EXPECT_EQ(edit->GetText(), "");
    ExpectLabel("", kGreen);
}

TEST_F(PinPaneTest, WithoutATokenEachOperationAsksForIt) {
    pin->SetText("12345678");
    Click("btn_pin_verify");
    ExpectLabel("请插入UKEY以后，再次验证密码！", kRed);
    pin->SetText("123");  // the length rule comes first for a verification
    Click("btn_pin_verify");
    ExpectLabel("您输入的密码长度错误！密码长度为6-16位！", kRed);
    // For a change the missing token comes before any length rule.
    oldPin->SetText("1");
    newPin->SetText("2");
    newPin2->SetText("3");
    Click("btn_pin_ok");
    ExpectLabel("请插入UKEY以后，再次修改密码！", kRed);
}

TEST_F(PinPaneTest, LastTryLocksAndAnUnreachableTokenIsNeverCalledLocked) {
    OpenToken(2);
    pin->SetText("00000000");
    Click("btn_pin_verify");
    ExpectLabel("您输入的密码有误! 你还可以尝试1次", kRed);
    oldPin->SetText("00000000");
    newPin->SetText("abcdef");
    newPin2->SetText("abcdef");
    Click("btn_pin_ok");
    ExpectLabel("修改密码失败！您的UKEY已经锁定，请到营业厅进行解锁操作！", kRed);
    Click("btn_pin_verify");
    ExpectLabel("您的UKEY已经锁定，请到营业厅进行解锁操作！", kRed);

    // A token whose device does not connect: the tries are unknown, so it asks for the token.
    MakeToken("pin", 365, 10);
    WriteFile(softtoken::TokenFolder("SKF", "x").parent_path() / "fail" / "SKF_ConnectDev", "");
    CUKeyModel::GetInstance()->Open("5448");
    ASSERT_TRUE(CUKeyModel::GetInstance()->GetInfo().Device);
    pin->SetText("12345678");
    Click("btn_pin_verify");
    ExpectLabel("请插入UKEY以后，再次验证密码！", kRed);
    Click("btn_pin_ok");
    ExpectLabel("请插入UKEY以后，再次修改密码！", kRed);
}

}  // namespace
}  // namespace zeva::test
