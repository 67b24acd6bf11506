// The PIN pane: verify the token's user PIN and change it. Every outcome goes to one label; the
// PIN texts live only in the edit fields and the call to the token.
#include <string>

#include "shell/ukey/UKeyMgrDlg.h"

using namespace zeva::platform::dui;

namespace {

constexpr std::uint32_t kPinRed = 0xFFFF0000;
constexpr std::uint32_t kPinGreen = 0xFF1AA50C;

std::string TextOf(const CEditUI* edit) {
    return edit ? edit->GetText() : std::string();
}

void Clear(CEditUI* edit) {
    if (edit)
        edit->SetText("");
}

// The retry texts end with the count: "...尝试%d次".
std::string WithCount(const std::string& lead, int count) {
    return lead + std::to_string(count) + "次";
}

// The tries left after a failed PIN call: what the device reported, else what it says when
// asked; -1 when neither is known (the token did not open, or its library failed).
int TriesLeft(CUKeyModel& model, int reported) {
    if (reported >= 0)
        return reported;
    int asked = -1;
    return model.GetRetryCount(asked) && asked >= 0 ? asked : -1;
}

}  // namespace

void CUKeyMgrDlg::SetPinMessage(const std::string& text, std::uint32_t colour) {
    if (!m_pinText)
        return;
    m_pinText->SetTextColor(colour);
    m_pinText->SetText(text);
}

void CUKeyMgrDlg::VerifyPin() {
    if (m_pinText)
        m_pinText->SetText("");
    const std::string pin = TextOf(m_pin);
    if (pin.size() < 6) {
        SetPinMessage("您输入的密码长度错误！密码长度为6-16位！", kPinRed);
        return;
    }
    const char* insertText = "请插入UKEY以后，再次验证密码！";
    CUKeyModel* model = CUKeyModel::GetInstance();
    if (!model->GetInfo().Device) {
        SetPinMessage(insertText, kPinRed);
        return;
    }
    int retries = -1;
    if (model->VerifyPin(pin, retries)) {
        SetPinMessage("您输入的密码正确!", kPinGreen);
        Clear(m_pin);
        return;
    }
    retries = TriesLeft(*model, retries);
    if (retries < 0)
        SetPinMessage(insertText, kPinRed);
    else if (retries > 0)
        SetPinMessage(WithCount("您输入的密码有误! 你还可以尝试", retries), kPinRed);
    else
        SetPinMessage("您的UKEY已经锁定，请到营业厅进行解锁操作！", kPinRed);
}

void CUKeyMgrDlg::ChangePin() {
    if (m_pinText)
        m_pinText->SetText("");
    const std::string oldPin = TextOf(m_oldPin);
    const std::string newPin = TextOf(m_newPin);
    const std::string repeat = TextOf(m_newPin2);
    const char* insertText = "请插入UKEY以后，再次修改密码！";
    CUKeyModel* model = CUKeyModel::GetInstance();
    if (!model->GetInfo().Device) {
        SetPinMessage(insertText, kPinRed);
        return;
    }
    if (oldPin.size() < 4 || newPin.size() < 6 || oldPin.size() > 16 || newPin.size() > 16) {
        SetPinMessage("您输入的密码长度错误！新密码长度为6-16位！", kPinRed);
        return;
    }
    if (newPin != repeat) {
        SetPinMessage("您两次输入的不一致！请重新输入！", kPinRed);
        return;
    }
    int retries = -1;
    if (model->ChangePin(oldPin, newPin, retries)) {
        SetPinMessage("修改密码成功！", kPinGreen);
        Clear(m_oldPin);
        Clear(m_newPin);
        Clear(m_newPin2);
        return;
    }
    retries = TriesLeft(*model, retries);
    if (retries < 0)
        SetPinMessage(insertText, kPinRed);
    else if (retries > 0)
        SetPinMessage(WithCount("修改密码失败！你还可以尝试", retries), kPinRed);
    else
        SetPinMessage("修改密码失败！您的UKEY已经锁定，请到营业厅进行解锁操作！", kPinRed);
}

void CUKeyMgrDlg::ResetPin() {
    Clear(m_pin);
    Clear(m_oldPin);
    Clear(m_newPin);
    Clear(m_newPin2);
    if (m_pinText)
        m_pinText->SetText("");
}
