// CUKeyMgrDlg: the UKey manager, page 0 of the main window. It shows the hardware-key
// certificates of the current user's "MY" store one at a time with their detail rows, the status
// of the token's signing certificate, and the PIN pane.
//
// It is the first receiver of the token events: the key watcher sends it 2029 once it has opened a
// token, the main window sends it 2030 when a USB device went. It updates the token model, its
// display, and passes the event on to the main window with the balloon text. Everything runs on
// the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dui/UIManager.h"
#include "shell/ukey/CertDetail.h"
#include "tokens/UKeyModel.h"

class CDelayCertThread;  // the renewal worker, which comes with the renewal panes

class CUKeyMgrDlg : public zeva::platform::dui::CWindowWnd, public zeva::platform::dui::INotifyUI {
public:
    // Posted to itself when the renewal offer is due, so that it is asked once the sender of the
    // token message has had its answer.
    static constexpr zeva::platform::UINT WM_RENEWAL_OFFER = zeva::platform::WM_USER + 0x208;

    CUKeyMgrDlg();
    // Removes the current token's certificates from the store (not for the vendor "155b") and
    // destroys the token model. Nothing is shown, sent, reopened or started.
    ~CUKeyMgrDlg() override;

    std::string GetWindowClassName() const override { return "CUKeyMgr"; }
    zeva::platform::LRESULT HandleMessage(zeva::platform::UINT msg, zeva::platform::WPARAM wParam,
                                          zeva::platform::LPARAM lParam) override;
    // The window object belongs to the main window: nothing is deleted when the window ends.
    void OnFinalMessage(zeva::platform::HWND) override {}
    void Notify(zeva::platform::dui::TNotifyUI& msg) override;

    void InitControls();
    void SelectTab();
    // Shows the store certificate at the current index plus `step` (-1, 0, +1); no wrap-around.
    void ShowCert(int step);
    void ShowNextCert() { ShowCert(+1); }
    void ShowPrevCert() { ShowCert(-1); }
    // Empties both detail lists and turns the detail text black; the text itself stays.
    void ClearDisplay();
    std::string GetSignCert(int index) const;
    std::string FindEncryptCert(const std::string& subjectDn, const std::string& issuerDn) const;
    void OnKeyInserted(const std::string& vid, zeva::platform::HWND mainWnd);
    void OnKeyRemoved(const std::string& vid, zeva::platform::HWND mainWnd);
    // The token's own certificates and their status, without the renewal offer (no caller yet).
    void ShowCertStatus();

    // The PIN pane.
    void VerifyPin();
    void ChangePin();
    void ResetPin();

    // The details, export, seal and renewal panes come with their own work; until then these
    // buttons and row selections do nothing.
    void OnSignDetailSelect() {}
    void OnEncryptDetailSelect() {}
    void ViewSignCert() {}
    void ViewEncryptCert() {}
    void ExportSignCert() {}
    void ExportEncryptCert() {}
    void StartSealViewer() {}
    void RequestRenewal() {}

    // Starts the renewal program beside this program, without waiting for it.
    static void StartRenewalProgram();

    zeva::platform::dui::CPaintManagerUI& PaintManager() { return m_pm; }
    int TabIndex() const { return m_tabIndex; }
    int CurrentCert() const { return m_currentCert; }

private:
    using Handler = void (CUKeyMgrDlg::*)();
    struct Route {
        const char* type;
        const char* sender;
        Handler handler;
    };
    static const Route kRoutes[];

    void ShowSignTab() { SelectTab(0); }
    void ShowEncryptTab() { SelectTab(1); }
    void ShowPinTab() { SelectTab(2); }
    void OnCreate();
    void SelectTab(int index) {
        m_tabIndex = index;
        SelectTab();
    }
    void ShowCert(int step, const UKeyView& view);
    void ShowStatus(const std::string& signCert, bool offer);
    void OnRenewalOffer();
    static std::string SignCertOf(const UKeyView& view, int index);
    static std::string EncryptCertOf(const UKeyView& view, const std::string& subjectDn,
                                     const std::string& issuerDn);
    void ShowRows(zeva::platform::dui::CListUI* list, const CertDetailRows& rows);
    void SetPinMessage(const std::string& text, std::uint32_t colour);

    zeva::platform::dui::CPaintManagerUI m_pm;
    zeva::platform::dui::CTabLayoutUI* m_tab = nullptr;
    zeva::platform::dui::CListUI* m_signList = nullptr;
    zeva::platform::dui::CListUI* m_encryptList = nullptr;
    zeva::platform::dui::CRichEditUI* m_detailText = nullptr;
    zeva::platform::dui::CEditUI* m_pin = nullptr;
    zeva::platform::dui::CEditUI* m_oldPin = nullptr;
    zeva::platform::dui::CEditUI* m_newPin = nullptr;
    zeva::platform::dui::CEditUI* m_newPin2 = nullptr;
    zeva::platform::dui::CLabelUI* m_pinText = nullptr;
    int m_tabIndex = 0;
    [[maybe_unused]] int m_selectedList = -1;  // neither list has had a row selected yet
    int m_currentCert = 0;
    // Never started here; built with the renewal panes.
    std::shared_ptr<CDelayCertThread> m_delayCertThread;
    bool m_offerPosted = false;
    bool m_offerShowing = false;
};
