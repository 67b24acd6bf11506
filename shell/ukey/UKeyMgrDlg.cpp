/*
 * Turns window messages and control events into a display of the token's store certificates, and
 * hands token events on to the main window. Control events find their handler through one route
 * table, while token messages arrive in HandleMessage. Both paths read the token model, and a
 * display step works from one UKeyView, so that rows, matching certificate and status agree with
 * each other. m_currentCert is the position that the paging handlers and the refresh after a token
 * event share. Control pointers are looked up again once the skin is attached, and stay null for a
 * control the skin lacks.
 */
#include "shell/ukey/UKeyMgrDlg.h"

#include <ctime>

#include "foundation/AppSettings.h"
#include "foundation/Constants.h"
#include "foundation/Logger.h"
#include "foundation/Util.h"
#include "platform/paths/Paths.h"
#include "platform/process/Process.h"
#include "platform/window/Services.h"
#include "shell/ukey/CertStatus.h"
#include "shell/ukey/CustomControls.h"
#include "tokens/CertFields.h"
#include "tokens/DelayCertThread.h"
#include "tokens/UsbThread.h"

using namespace zeva::platform;
using namespace zeva::platform::dui;

namespace {

constexpr char kNoCertInserted[] = "设备插入（没有证书）";
constexpr char kNoCertRemoved[] = "设备拔出（没有证书）";
// This and the next text are appended directly to the certificate's subject name, whereas the two
// above are sent as they stand.
constexpr char kImported[] = "数字证书导入成功";
constexpr char kRemoved[] = "数字证书删除成功";
// The vendor whose certificates stay in the store when its token goes.
constexpr char kKeepCertsVendor[] = "155b";

// The text arrives as a raw pointer in wParam. Copying it here gives the handler a string of its
// own, and a null pointer becomes an empty text.
std::string TextOf(WPARAM wParam) {
    const char* text = reinterpret_cast<const char*>(wParam);
    return text ? std::string(text) : std::string();
}

// The result is null both when no control has the name and when the control is of another class,
// so every use of a looked-up pointer has to test it.
template <typename T>
T* Find(CPaintManagerUI& pm, const char* name) {
    return dynamic_cast<T*>(pm.FindControl(name));
}

}  // namespace

// A row matches on event type and sender name together. Handlers take no arguments, so whatever
// they need must come from members or from the model.
const CUKeyMgrDlg::Route CUKeyMgrDlg::kRoutes[] = {
    {"click", "btn_ukey_sign", &CUKeyMgrDlg::ShowSignTab},
    {"click", "btn_ukey_exchange", &CUKeyMgrDlg::ShowEncryptTab},
    {"click", "btn_ukey_pin", &CUKeyMgrDlg::ShowPinTab},
    {"click", "btn_cert_prev", &CUKeyMgrDlg::ShowPrevCert},
    {"click", "btn_cert_next", &CUKeyMgrDlg::ShowNextCert},
    {"click", "btn_seal_detail", &CUKeyMgrDlg::StartSealViewer},
    {"click", "btn_sign_detail", &CUKeyMgrDlg::ViewSignCert},
    {"click", "btn_sign_export", &CUKeyMgrDlg::ExportSignCert},
    {"click", "btn_encrypt_detail", &CUKeyMgrDlg::ViewEncryptCert},
    {"click", "btn_encrypt_export", &CUKeyMgrDlg::ExportEncryptCert},
    {"click", "btn_pin_verify", &CUKeyMgrDlg::VerifyPin},
    {"click", "btn_pin_ok", &CUKeyMgrDlg::ChangePin},
    {"click", "btn_pin_reset", &CUKeyMgrDlg::ResetPin},
    {"click", "btn_sign_delay", &CUKeyMgrDlg::RequestRenewal},
    {"itemselect", "ls_sign_detail", &CUKeyMgrDlg::OnSignDetailSelect},
    {"itemselect", "ls_encrypt_detail", &CUKeyMgrDlg::OnEncryptDetailSelect},
};

CUKeyMgrDlg::CUKeyMgrDlg() : m_delayCertThread(std::make_shared<CDelayCertThread>()) {
    InitControls();  // nothing to find yet: only the index is set
}

CUKeyMgrDlg::~CUKeyMgrDlg() {
    // The program is ending: the token's certificates leave the store, and that is all.
    CUKeyModel* model = CUKeyModel::GetInstance();
    UKeyInfo info = model->GetInfo();
    if (info.Device && info.Vid != kKeepCertsVendor)
        model->UnRegistCert();
    // The model has to outlive the UnRegistCert call above, so it is destroyed only now.
    CUKeyModel::DestroyInstance();
    m_delayCertThread.reset();
}

LRESULT CUKeyMgrDlg::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE:
            OnCreate();
            return 0;
        // Both token messages carry a text pointer in wParam and the main window's handle in
        // lParam. After the handler has run they still go to the base class, whose result is what
        // the sender gets back.
        case WM_KEY_INSERTED:
            OnKeyInserted(TextOf(wParam), static_cast<HWND>(lParam));
            break;
        case WM_KEY_REMOVED:
            OnKeyRemoved(TextOf(wParam), static_cast<HWND>(lParam));
            break;
        case WM_RENEWAL_OFFER:
            OnRenewalOffer();
            return 0;
        case WM_SEAL_VIEWER_DONE:
            OnSealViewerDone();
            return 0;
        default:
            break;
    }
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

void CUKeyMgrDlg::OnCreate() {
    m_pm.Init(m_hWnd, m_widget);
    // Skins are named under the program folder, the resource path every DirectUI window shares.
    CDialogBuilder builder;
    CDialogBuilderCallbackEx callback;
    m_pm.AttachDialog(builder.Create("skin\\default\\ukey.xml", nullptr, &callback, &m_pm));
    m_pm.AddNotifier(this);
    // This has to follow AttachDialog: the constructor's call ran before there was a control tree
    // and left the pointers null.
    InitControls();
}

// The first matching row runs and ends the search. An event without a row, or without a sender, is
// dropped.
void CUKeyMgrDlg::Notify(TNotifyUI& msg) {
    if (!msg.pSender)
        return;
    const std::string& name = msg.pSender->GetName();
    for (const Route& route : kRoutes) {
        if (msg.sType == route.type && name == route.sender) {
            (this->*route.handler)();
            return;
        }
    }
}

void CUKeyMgrDlg::InitControls() {
    m_tab = Find<CTabLayoutUI>(m_pm, "tl_ukey_main");
    m_signList = Find<CListUI>(m_pm, "ls_sign_detail");
    m_encryptList = Find<CListUI>(m_pm, "ls_encrypt_detail");
    m_detailText = Find<CRichEditUI>(m_pm, "et_sign_detail_text");
    m_pin = Find<CEditUI>(m_pm, "et_pin");
    m_oldPin = Find<CEditUI>(m_pm, "et_oldpin");
    m_newPin = Find<CEditUI>(m_pm, "et_newpin");
    m_newPin2 = Find<CEditUI>(m_pm, "et_newpin2");
    m_pinText = Find<CLabelUI>(m_pm, "et_pin_detail_text");
    // The seal button is shown only when settings exist and ask for the seal check; without
    // settings it is hidden.
    if (CControlUI* seal = m_pm.FindControl("btn_seal_detail")) {
        CAppSettings* settings = CAppSettings::GetInstance();
        seal->SetAttribute("visible", settings && settings->GetSealCheck() ? "true" : "false");
    }
    // Calling InitControls again therefore also takes the paging back to the first certificate.
    m_currentCert = 0;
}

// Applies the stored m_tabIndex. The overload taking an index stores it first, so the choice is
// kept even while there is no tab control.
void CUKeyMgrDlg::SelectTab() {
    if (m_tab)
        m_tab->SelectItem(m_tabIndex);
}

// An index outside the list gives an empty string instead of an error: with two certificates, 0
// and 1 are valid, and -1 or 2 give empty.
std::string CUKeyMgrDlg::SignCertOf(const UKeyView& view, int index) {
    if (index < 0 || static_cast<size_t>(index) >= view.SignStoreCerts.size())
        return {};
    return view.SignStoreCerts[static_cast<size_t>(index)];
}

// The partner of a signing certificate is recognised by equal subject and issuer names alone. If
// several store certificates match, the first in the view's order wins; if none does, the result
// is empty.
std::string CUKeyMgrDlg::EncryptCertOf(const UKeyView& view, const std::string& subjectDn,
                                       const std::string& issuerDn) {
    for (const std::string& cert : view.EncStoreCerts) {
        if (GetSubjectDN(cert) == subjectDn && GetIssuerDN(cert) == issuerDn)
            return cert;
    }
    return {};
}

std::string CUKeyMgrDlg::GetSignCert(int index) const {
    return SignCertOf(CUKeyModel::GetInstance()->GetView(), index);
}

std::string CUKeyMgrDlg::FindEncryptCert(const std::string& subjectDn, const std::string& issuerDn) const {
    return EncryptCertOf(CUKeyModel::GetInstance()->GetView(), subjectDn, issuerDn);
}

void CUKeyMgrDlg::ClearDisplay() {
    if (m_signList)
        m_signList->RemoveAll();
    if (m_encryptList)
        m_encryptList->RemoveAll();
    if (m_detailText)
        m_detailText->SetTextColor(0);
}

// Rows are appended to what the list already holds, so callers run ClearDisplay first. The tag
// keeps the row's index in the detail rows.
void CUKeyMgrDlg::ShowRows(CListUI* list, const CertDetailRows& rows) {
    if (!list)
        return;
    for (size_t i = 0; i < rows.size(); ++i) {
        auto* row = new CListTextElementUI;
        row->SetTag(i);
        row->SetText(0, rows[i].first);
        row->SetText(1, rows[i].second);
        row->SetAttribute("align", "left");
        // The row is handed over to the list here and is not deleted by this class.
        list->Add(row);
    }
}

void CUKeyMgrDlg::ShowCert(int step) {
    ShowCert(step, CUKeyModel::GetInstance()->GetView());
}

// Paging past either end changes nothing: with three certificates and the index at 2, a step of +1
// gives 3 and returns before anything is cleared.
void CUKeyMgrDlg::ShowCert(int step, const UKeyView& view) {
    const int count = static_cast<int>(view.SignStoreCerts.size());
    int i = m_currentCert + step;
    if (i < 0)
        return;
    // A step of 0 is a refresh, and the store may have shrunk since the index was set. With the
    // index at 2 and two certificates left, it falls back to 1; with none left, the display stays
    // as the caller left it.
    if (step == 0 && i >= count) {
        if (count == 0)
            return;
        i = count - 1;
    }
    if (i >= count)
        return;
    // From here on i is a valid index. The returns above leave both the lists and m_currentCert
    // untouched.
    ClearDisplay();
    m_currentCert = i;

    const std::string sign = SignCertOf(view, i);
    CertDetailRows signRows, encryptRows;
    FillCertDetail(sign, view.info.Csp, signRows);
    const std::string encrypt = EncryptCertOf(view, GetSubjectDN(sign), GetIssuerDN(sign));
    if (!encrypt.empty())
        FillCertDetail(encrypt, view.info.Csp, encryptRows);
    ShowRows(m_signList, signRows);
    ShowRows(m_encryptList, encryptRows);
    // The status is that of the token's own signing certificate, not of the one listed.
    ShowStatus(view.info.SignCert, true);
}

void CUKeyMgrDlg::ShowStatus(const std::string& signCert, bool offer) {
    CAppSettings* settings = CAppSettings::GetInstance();
    // Without settings the renewal window counts as 0 days. When no status line results, the
    // previous detail text stays.
    auto line =
        CertStatusOf(signCert, settings ? settings->GetEnableDelayDaysNumber() : 0, std::time(nullptr));
    if (!line)
        return;
    if (m_detailText) {
        m_detailText->SetTextColor(line->colour);
        m_detailText->SetText(line->text);
    }
    // The text above is shown regardless; the offer also needs the caller's consent, a status that
    // calls for it and the automatic setting. If the post fails, m_offerPosted stays false and a
    // later status can try again.
    if (!offer || !line->offerRenewal || !settings || !settings->GetAutoDelay())
        return;
    // Never asked inside the token message: the watcher (or the main window) waits for that to
    // return. One offer at a time.
    if (!m_offerPosted && !m_offerShowing)
        m_offerPosted = PostMessage(m_hWnd, WM_RENEWAL_OFFER, 0, 0);
}

void CUKeyMgrDlg::OnRenewalOffer() {
    m_offerPosted = false;
    if (m_offerShowing)
        return;
    // The message box keeps dispatching messages while it is open, so a token event can reach
    // ShowStatus meanwhile. This flag stops it from posting a second offer.
    m_offerShowing = true;
    int answer = MessageBox(0, "您的证书即将到期，建议您立即延期证书，现在开始进行延期吗？", "证书延期",
                            MB_OKCANCEL | MB_ICONQUESTION);
    m_offerShowing = false;
    if (answer != IDOK)
        return;
    // The token may have gone while the box was up.
    UKeyInfo info = CUKeyModel::GetInstance()->GetInfo();
    if (info.Device && !info.SignCert.empty())
        StartRenewalProgram();
}

// Unlike ShowCert, this takes both certificates from the token itself and not from the store view,
// and leaves m_currentCert alone.
void CUKeyMgrDlg::ShowCertStatus() {
    UKeyInfo info = CUKeyModel::GetInstance()->GetInfo();
    ClearDisplay();
    CertDetailRows signRows, encryptRows;
    FillCertDetail(info.SignCert, info.Csp, signRows);
    FillCertDetail(info.EncCert, info.Csp, encryptRows);
    ShowRows(m_signList, signRows);
    ShowRows(m_encryptList, encryptRows);
    ShowStatus(info.SignCert, false);
}

void CUKeyMgrDlg::OnKeyInserted(const std::string&, HWND mainWnd) {
    // The model already holds the token the watcher opened; the vendor text is not needed.
    const UKeyView view = CUKeyModel::GetInstance()->GetView();
    if (!view.info.Device)
        return;
    // A token without store certificates is still announced, but the display is not touched.
    if (view.SignStoreCerts.empty()) {
        SendMessage(mainWnd, WM_KEY_INSERTED, reinterpret_cast<WPARAM>(kNoCertInserted), 0);
        return;
    }
    const std::string name = GetSubjectName(SignCertOf(view, 0));
    if (!name.empty()) {
        const std::string text = name + kImported;
        // SendMessage returns only after the receiver has handled the text, so a pointer into a
        // local string is enough. A posted message would outlive it.
        SendMessage(mainWnd, WM_KEY_INSERTED, reinterpret_cast<WPARAM>(text.c_str()), 0);
    }
    ShowCert(0, view);
}

void CUKeyMgrDlg::OnKeyRemoved(const std::string& vid, HWND mainWnd) {
    CUKeyModel* model = CUKeyModel::GetInstance();
    // The view is taken before UnRegistCert, because the balloon text below still needs the name
    // of the removed certificate.
    const UKeyView view = model->GetView();
    if (vid != view.info.Vid || !view.info.Device)
        return;  // not the current token
    if (vid != kKeepCertsVendor)
        model->UnRegistCert();
    if (mainWnd) {
        const std::string text =
            view.SignStoreCerts.empty() ? kNoCertRemoved : GetSubjectName(SignCertOf(view, 0)) + kRemoved;
        SendMessage(mainWnd, WM_KEY_REMOVED, reinterpret_cast<WPARAM>(text.c_str()), 0);
    }
    ClearDisplay();
    // The old view is stale from here on. The same vendor is opened again, and ShowCert(0) fetches
    // a fresh view; if that holds no certificates, the lists just cleared stay empty.
    model->Close();
    model->Open(vid);
    ShowCert(0);
}

// Folder and program name are joined without a separator, so one of the two has to bring it.
void CUKeyMgrDlg::StartRenewalProgram() {
    // Nothing waits for it, and a missing program shows nothing: the log keeps the trace.
    const std::string path = CUtil::GetModuleFolder() + RENEWAL_PROGRAM;
    if (!StartProgram(path, {}, "open"))
        ZEVA_LOG_ERROR("renewal program could not start: %s", path.c_str());
}
