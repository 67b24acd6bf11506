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

class CDelayCertThread;

class CUKeyMgrDlg : public zeva::platform::dui::CWindowWnd, public zeva::platform::dui::INotifyUI {
public:
    // Posted to itself when the renewal offer is due, so that it is asked once the sender of the
    // token message has had its answer.
    static constexpr zeva::platform::UINT WM_RENEWAL_OFFER = zeva::platform::WM_USER + 0x208;
    // Posted by the seal viewer's thread when it has ended: the button comes back.
    static constexpr zeva::platform::UINT WM_SEAL_VIEWER_DONE = zeva::platform::WM_USER + 0x209;

    CUKeyMgrDlg();
    // Removes the current token's certificates from the store (not for the vendor "155b") and
    // ends the token model (CUKeyModel::DestroyInstance). Nothing is shown, sent, reopened or started.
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

    // Row selection (DetailPane.cpp): the selected row's value goes to the detail text in red and
    // the other list loses its selection; the list is remembered for the view and export buttons.
    void OnSignDetailSelect();
    void OnEncryptDetailSelect();
    // The certificate of the list selected last (the signing certificate shown, or its matching
    // encryption certificate of the store) in the certificate dialog; nothing before a selection.
    void ViewSignCert();
    // The token's own encryption certificate in the certificate dialog, when it has one.
    void ViewEncryptCert();
    // Saves the certificate of the list selected last (asks for a selection first), or the
    // token's own encryption certificate, as a ".cer" file the user chooses. The file is written
    // beside its place and moved there whole; an existing file is replaced only when the user
    // agrees; the success text comes only after the file is complete.
    void ExportSignCert();
    void ExportEncryptCert();

    // The seal viewer (SealPane.cpp): its button shows "加载中.." and stays disabled while the
    // viewer runs on a thread of its own; the viewer hands the button back with WM_SEAL_VIEWER_DONE.
    void StartSealViewer();
    // The viewer's thread: it holds only the window's handle, so the window may go meanwhile.
    static void SealViewerThread(zeva::platform::HWND wnd);
    // The number of seals the component finds, 0 when it finds none or cannot be made.
    static int CheckSealComponent();

    // The renewal button (RenewalPane.cpp): starts the renewal program once the token's
    // encryption certificate is inside the renewal window (or with the test marker).
    void RequestRenewal();

    // Starts the renewal program beside this program, without waiting for it; a program that
    // cannot start is written to the daily log.
    static void StartRenewalProgram();

    zeva::platform::dui::CPaintManagerUI& PaintManager() { return m_pm; }
    // 0 the signing list, 1 the encryption list had a row selected last; -1 neither yet.
    int SelectedList() const { return m_selectedList; }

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
    void OnDetailSelect(int list);
    // The certificate of the list selected last: empty when neither was selected.
    std::string SelectedCert() const;
    void ExportCert(const std::string& der, const char* doneText);
    void OnSealViewerDone();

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
    int m_selectedList = -1;  // neither list has had a row selected yet
    int m_currentCert = 0;
    // Built with the window (it tells a missing certificate component); nothing starts it.
    std::shared_ptr<CDelayCertThread> m_delayCertThread;
    bool m_offerPosted = false;
    bool m_offerShowing = false;
};
