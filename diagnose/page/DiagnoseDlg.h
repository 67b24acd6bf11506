// CDiagnoseDlg: the diagnosis page of the main window.
//
// It only shows: a header text, a progress bar and the check button, then three sections whose
// rows show each item's result line, with a repair link on the rows that did not pass. The check
// threads report through UpdateProgress (any thread), which posts a copy of the record to the
// page's window; the page applies the copies on the UI thread in the order they were posted.
// The repairs run on the UI thread and then start the row's own check thread.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "diagnose/DiagnoseProgress.h"
#include "diagnose/DiagnoseThread.h"
#include "platform/dui/UIManager.h"

class QWidget;

namespace dui = zeva::platform::dui;

// The message that carries a progress record to the page (a payload message; a record still
// queued when the window goes is freed with it).
inline constexpr zeva::platform::UINT WM_DIAGNOSE_PROGRESS = zeva::platform::WM_USER + 0x210;

class CDiagnoseDlg : public dui::WindowImplBase, public IDiagnoseReport {
public:
    CDiagnoseDlg();
    ~CDiagnoseDlg() override;

    // ---- the page in the main window (the program's page table hosts it there) ----
    // Creates the window inside the host at (0,0), 650 by 474, and shows it.
    void Attach(QWidget* host);

    // ---- the DirectUI window ----
    std::string GetWindowClassName() const override { return "DIAGNOSE_DLG"; }
    std::string GetSkinFolder() override { return "skin\\default"; }
    std::string GetSkinFile() override { return "diagnose.xml"; }
    void InitWindow() override;
    void Notify(dui::TNotifyUI& msg) override;
    zeva::platform::LRESULT HandleMessage(zeva::platform::UINT uMsg, zeva::platform::WPARAM wParam,
                                          zeva::platform::LPARAM lParam) override;

    // ---- progress ----
    void UpdateProgress(const DiagnoseProgress& progress) override;  // any thread
    void ApplyProgress(const DiagnoseProgress& progress);            // UI thread

    void OnDiagnose();
    void ShowSection(int section, bool show);
    void ShowRepairButton(dui::CControlUI* button);

    // ---- repairs (DiagnoseRepairs.cpp), UI thread ----
    void RepairActiveX();
    void RepairRootCert();
    void RepairHaiTaiDriver();
    void RepairHuaHongDriver();
    void RepairCertControl();
    void LoadSdkList() { CDiagnoseThread::LoadSdkList(m_sdkList); }
    static bool FileExists(const std::string& name, const std::string& pathKey) {
        return CDiagnoseThread::FileExists(name, pathKey);
    }

    // ---- text forms ----
    static std::string FormatProgressText(const std::string& text) {
        return "<f 1><c #6190C3>" + text + "</c></f>";
    }
    static std::string FormatSectionTitle(const std::string& text) {
        return "<f 7><c #6190C3>" + text + "</c></f>";
    }
    static std::string FormatResultLine(const std::string& text) {
        return "<f 0><c #666666><i 21>" + text + "</i></c></f>";
    }
    static std::string FormatRepairLink(const std::string& text) {
        return "<f 0><c #FF0000><u>" + text + "</u></c></f>";
    }

    // The check threads, in member order (tests wait for a check to end).
    enum ThreadIndex {
        kRootThread,
        kHaiTaiThread,
        kHuaHongThread,
        kControlThread,
        kActiveXThread,
        kFullThread
    };
    CDiagnoseThread& Thread(ThreadIndex index) { return *m_threads[index]; }

private:
    // The controls, found once by InitWindow; null when the skin lacks one.
    struct Controls {
        dui::CButtonUI* diagnose = nullptr;
        dui::CProgressUI* slider = nullptr;
        dui::CControlUI* header = nullptr;
        dui::CControlUI* systemTitle = nullptr;
        dui::CControlUI* windowVersion = nullptr;
        dui::CControlUI* ieVersion = nullptr;
        dui::CControlUI* systemTime = nullptr;
        dui::CControlUI* activeX = nullptr;
        dui::CControlUI* activeXButton = nullptr;
        dui::CControlUI* systemCert = nullptr;
        dui::CControlUI* systemCertButton = nullptr;
        dui::CControlUI* driverTitle = nullptr;
        dui::CControlUI* driverHt = nullptr;
        dui::CControlUI* driverHtButton = nullptr;
        dui::CControlUI* driverHh = nullptr;
        dui::CControlUI* driverHhButton = nullptr;
        dui::CControlUI* certTitle = nullptr;
        dui::CControlUI* certOcx = nullptr;
        dui::CControlUI* certOcxButton = nullptr;
        dui::CControlUI* certUKey = nullptr;
    };

    dui::CControlUI* Find(const char* name);
    // The row and repair link of a phase and item; false when the pair has no row.
    bool RowOf(int phase, int item, dui::CControlUI*& row, dui::CControlUI*& link) const;
    // Pauses, then starts the thread in the mode: the common end of every repair.
    void StartRecheck(ThreadIndex thread, int mode);

    std::vector<KeyTypeInfo> m_sdkList;
    Controls m_c;
    std::array<std::unique_ptr<CDiagnoseThread>, 6> m_threads;
    int m_htRowItem = 6;  // the driver item the HaiTai row shows: 6 after its own check, 7 after a full check
};
