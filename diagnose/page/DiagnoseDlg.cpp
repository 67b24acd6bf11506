// The page: its controls, the click table, and how progress records change what it shows.
#include "diagnose/page/DiagnoseDlg.h"

#include <QWidget>

#include "diagnose/DiagnoseTexts.h"
#include "foundation/AppSettings.h"
#include "foundation/Constants.h"
#include "platform/window/Services.h"

namespace dt = diagnose_text;
using zeva::platform::LPARAM;
using zeva::platform::LRESULT;
using zeva::platform::UINT;
using zeva::platform::WPARAM;

namespace {

// Shows a check while it runs and starts checks and repairs from clicks. InitWindow looks the
// controls up by name once and keeps them in m_c, where a control that was not found is skipped
// later. A check thread calls UpdateProgress, which posts a copy of its record to the window;
// HandleMessage then gives that copy to ApplyProgress, which changes the controls. OnDiagnose
// clears the page before it starts the full check, and the records that arrive bring back titles,
// rows and finally the button.
constexpr int kPageWidth = 650;
constexpr int kPageHeight = 474;

}  // namespace

// Every slot is filled here, so later code can use a thread without a null test. Each object reads
// the SDK list as it is built.
CDiagnoseDlg::CDiagnoseDlg() {
    for (auto& thread : m_threads)
        thread = std::make_unique<CDiagnoseThread>();
}

// Resetting a slot waits for its body, which may still call UpdateProgress on this object
// meanwhile. That is why it happens here, while the dialog's members still exist. The signed
// counter can also step below a lower bound of 0, where an unsigned one would wrap.
CDiagnoseDlg::~CDiagnoseDlg() {
    // Every check ends before anything it reports to goes; the full check first.
    for (int i = kFullThread; i >= kRootThread; --i)
        m_threads[static_cast<size_t>(i)].reset();
    // The window base then destroys the window, dropping (and freeing) records still queued.
}

void CDiagnoseDlg::Attach(QWidget* host) {
    CreateInWidget(host, "", dui::UI_WNDSTYLE_CHILD, 0, 0, 0, kPageWidth, kPageHeight);
    ShowWindow(true);
}

dui::CControlUI* CDiagnoseDlg::Find(const char* name) {
    return m_PaintManager.FindControl(name);
}

void CDiagnoseDlg::InitWindow() {
    // The cast gives null when the name belongs to another kind of control, and the control is
    // then treated like a missing one.
    m_c.diagnose = dynamic_cast<dui::CButtonUI*>(Find("btn_diagnose"));
    m_c.slider = dynamic_cast<dui::CProgressUI*>(Find("slider_diagnose"));
    m_c.header = Find("txt_diagnose");
    const CAppSettings* settings = CAppSettings::GetInstance();
    if (m_c.header)
        m_c.header->SetText(FormatProgressText(Label(settings, dt::kHeader)));

    m_c.systemTitle = Find("txt_system_title");
    if (m_c.systemTitle)
        m_c.systemTitle->SetText(FormatSectionTitle(Label(settings, dt::kSystemTitle)));
    m_c.windowVersion = Find("txt_system_window_version");
    m_c.ieVersion = Find("txt_system_ie_version");
    m_c.systemTime = Find("txt_system_time");
    m_c.activeX = Find("txt_system_ie_activeX");
    // The assignment inside the call stores the button for later and prepares its link text in one
    // step.
    ShowRepairButton(m_c.activeXButton = Find("btn_system_ie_activeX"));
    m_c.systemCert = Find("txt_system_cert");
    ShowRepairButton(m_c.systemCertButton = Find("btn_system_cert"));

    m_c.driverTitle = Find("txt_driver_title");
    if (m_c.driverTitle)
        m_c.driverTitle->SetText(FormatSectionTitle(Label(settings, dt::kDriverTitle)));
    // This one row serves driver items 6 and 7; RowOf maps both to it.
    m_c.driverHt = Find("txt_driver_ht");
    ShowRepairButton(m_c.driverHtButton = Find("btn_driver_ht"));
    m_c.driverHh = Find("txt_driver_hh");
    ShowRepairButton(m_c.driverHhButton = Find("btn_driver_hh"));

    m_c.certTitle = Find("txt_cert_title");
    if (m_c.certTitle)
        m_c.certTitle->SetText(FormatSectionTitle(Label(settings, dt::kCertTitle)));
    m_c.certOcx = Find("txt_cert_ocx");
    ShowRepairButton(m_c.certOcxButton = Find("btn_cert_ocx"));
    m_c.certUKey = Find("txt_cert_ukey");

    // Must stay last: ShowSection works on the pointers stored above, and it hides the links that
    // ShowRepairButton has just made visible.
    for (int section = 1; section <= 3; ++section)
        ShowSection(section, false);
}

// Matches the clicked control's name against a table of member functions. Other events, and clicks
// on controls not in the table, are ignored here. A new button needs a row in the table and a
// method without parameters.
void CDiagnoseDlg::Notify(dui::TNotifyUI& msg) {
    if (msg.sType != "click" || !msg.pSender)
        return;
    struct Action {
        const char* name;
        void (CDiagnoseDlg::*run)();
    };
    static constexpr Action kClicks[] = {
        {"btn_diagnose", &CDiagnoseDlg::OnDiagnose},
        {"btn_system_cert", &CDiagnoseDlg::RepairRootCert},
        {"btn_driver_ht", &CDiagnoseDlg::RepairHaiTaiDriver},
        {"btn_driver_hh", &CDiagnoseDlg::RepairHuaHongDriver},
        {"btn_cert_ocx", &CDiagnoseDlg::RepairCertControl},
        {"btn_system_ie_activeX", &CDiagnoseDlg::RepairActiveX},
    };
    const std::string& name = msg.pSender->GetName();
    for (const auto& action : kClicks) {
        if (name == action.name) {
            (this->*action.run)();
            return;
        }
    }
}

LRESULT CDiagnoseDlg::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_DIAGNOSE_PROGRESS) {
        // The message layer keeps the record alive until this returns, then frees it.
        if (lParam)
            ApplyProgress(*reinterpret_cast<const DiagnoseProgress*>(lParam));
        // Progress messages end here and do not reach the base class, even when they carry no
        // record.
        return 1;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

// Called on the check's thread, so it touches no control and only posts.
void CDiagnoseDlg::UpdateProgress(const DiagnoseProgress& progress) {
    // The thread goes on writing to its own record for the next step while this message waits in
    // the queue, so the message needs its own copy.
    auto copy = std::make_shared<DiagnoseProgress>(progress);
    // Taken before the post, because the move in the call empties `copy` and the order in which
    // arguments are evaluated is not fixed.
    const LPARAM address = reinterpret_cast<LPARAM>(copy.get());
    // A window that is gone refuses the post; the layer frees the copy then.
    zeva::platform::PostMessageWithPayload(GetHWND(), WM_DIAGNOSE_PROGRESS, 0, std::move(copy), address);
}

void CDiagnoseDlg::OnDiagnose() {
    if (CCheckItemTable::GetInstance()->GetCount() == 0)
        zeva::platform::MessageBox(0, dt::kNoItems, APP_NAME,
                                   zeva::platform::MB_ICONHAND | zeva::platform::MB_OK);
    // The button comes back with the last report, while the finished check still pauses before
    // its run ends; wait for that end so that this click starts a new check.
    m_threads[kFullThread]->WaitForEnd(CThread::kStopWaitMs);
    // Hidden for the length of the check, so a second click cannot come in; the final phase record
    // shows it again.
    if (m_c.diagnose)
        m_c.diagnose->SetVisible(false);
    // ApplyProgress accepts only values above the current one. Left at 100 by an earlier check,
    // the bar and the header would not follow the new one.
    if (m_c.slider)
        m_c.slider->SetValue(0);
    for (int section = 1; section <= 3; ++section)
        ShowSection(section, false);
    m_threads[kFullThread]->Start(this, kModeFullCheck);
}

// Section numbers are the phase numbers 1 to 3; any other value changes nothing. Titles, rows and
// repair links of a section are switched together.
void CDiagnoseDlg::ShowSection(int section, bool show) {
    dui::CControlUI* const system[] = {m_c.systemTitle, m_c.windowVersion,   m_c.ieVersion,
                                       m_c.systemTime,  m_c.activeX,         m_c.activeXButton,
                                       m_c.systemCert,  m_c.systemCertButton};
    dui::CControlUI* const drivers[] = {m_c.driverTitle, m_c.driverHt, m_c.driverHtButton, m_c.driverHh,
                                        m_c.driverHhButton};
    dui::CControlUI* const certs[] = {m_c.certTitle, m_c.certOcx, m_c.certOcxButton, m_c.certUKey};
    // The arrays hold 8, 5 and 4 controls. Taking them by reference keeps each length known to the
    // loop.
    auto apply = [show](auto& controls) {
        for (dui::CControlUI* c : controls)
            if (c)
                c->SetVisible(show);
    };
    if (section == 1)
        apply(system);
    else if (section == 2)
        apply(drivers);
    else if (section == 3)
        apply(certs);
}

// Only prepares the link. Whether it shows during a check is decided by ApplyProgress from the
// verdict.
void CDiagnoseDlg::ShowRepairButton(dui::CControlUI* button) {
    if (!button)
        return;
    button->SetText(FormatRepairLink(dt::kRepairLink));
    button->SetVisible(true);
}

// Phase and item must both match: 2 and 7 give the first driver row, 1 and 7 give false and leave
// the outputs untouched. True does not promise usable pointers, since a control may not have been
// found and rows without a repair have a null link.
bool CDiagnoseDlg::RowOf(int phase, int item, dui::CControlUI*& row, dui::CControlUI*& link) const {
    const struct {
        int phase, item;
        dui::CControlUI* row;
        dui::CControlUI* link;
    } rows[] = {
        {1, 1, m_c.ieVersion, nullptr},
        {1, 2, m_c.windowVersion, nullptr},
        {1, 3, m_c.systemTime, nullptr},
        {1, 4, m_c.activeX, m_c.activeXButton},
        {1, 5, m_c.systemCert, m_c.systemCertButton},
        {2, 6, m_c.driverHt, m_c.driverHtButton},
        {2, 7, m_c.driverHt, m_c.driverHtButton},
        {2, 8, m_c.driverHh, m_c.driverHhButton},
        {3, 11, m_c.certOcx, m_c.certOcxButton},
        {3, 12, m_c.certUKey, nullptr},
    };
    for (const auto& r : rows) {
        if (r.phase == phase && r.item == item) {
            row = r.row;
            link = r.link;
            return true;
        }
    }
    return false;
}

void CDiagnoseDlg::ApplyProgress(const DiagnoseProgress& progress) {
    // The bar only moves forward, and the header follows it.
    if (m_c.slider && progress.percent > m_c.slider->GetValue()) {
        // With the bar at 15, a record with 30 moves it and changes the header, while another 15
        // or the 0 of a re-check does neither.
        m_c.slider->SetValue(progress.percent);
        if (m_c.header)
            m_c.header->SetText(FormatProgressText(progress.progressText));
    }

    // Indexed by phase minus 1, so the range test below must come before the access.
    dui::CControlUI* const titles[] = {m_c.systemTitle, m_c.driverTitle, m_c.certTitle};
    if (progress.state == kPhaseStarted) {
        if (progress.phase >= 1 && progress.phase <= 3 && titles[progress.phase - 1])
            titles[progress.phase - 1]->SetVisible(true);
    } else if (progress.state == kItemDone) {
        dui::CControlUI* row = nullptr;
        dui::CControlUI* link = nullptr;
        if (RowOf(progress.phase, progress.item, row, link)) {
            if (row) {
                row->SetText(FormatResultLine(progress.resultLine));
                row->SetVisible(true);
            }
            // An abnormal verdict offers the repair, and a normal one hides the link again, for
            // example after a re-check that succeeded.
            if (link)
                link->SetVisible(progress.lastResult != kItemNormal);
            // Items 6 and 7 share a row, so the item shown last is remembered to tell which driver
            // the row stands for.
            if (progress.phase == kPhaseDrivers && (progress.item == 6 || progress.item == 7))
                m_htRowItem = progress.item;
        }
    } else if (progress.state == kPhaseDone && progress.phase == kPhaseCertificates) {
        // Single re-checks send item records only, so just the end of a full check brings the
        // button back. The end of an earlier phase can only move the bar and header.
        if (m_c.diagnose)
            m_c.diagnose->SetVisible(true);
    }
}
