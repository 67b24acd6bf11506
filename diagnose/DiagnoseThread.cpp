// The run of a check: its modes, its phases and the report after every step.
#include "diagnose/DiagnoseThread.h"

#include <atomic>

#include "diagnose/DiagnoseTexts.h"
#include "foundation/AppSettings.h"
#include "foundation/Event.h"
#include "foundation/Util.h"
#include "tokens/CertFields.h"
#include "tokens/UKeyModel.h"

#include <openssl/x509.h>

namespace dt = diagnose_text;

namespace {

// Start stores the owner and mode and launches the body, which Run turns into one single re-check
// or into the system, driver and certificate phases in that order. The steps fill one shared
// m_progress record, so a field that a step does not set keeps its earlier value, even from a
// previous run. Item steps pause between filling the record and reporting it, while phase starts
// and ends report at once. A stop request is noticed by the Stopping guards and by Pause, and the
// remaining steps then return without a test or a report. Pauses and the expiry test take their
// time from a replaceable clock.
constexpr unsigned kItemPauseMs = 200;
constexpr unsigned kPhasePauseMs = 300;

class RealClock : public IDiagnoseClock {
public:
    // True means the stop event was set during the wait, false that the full time passed;
    // CDiagnoseThread::Pause turns this round.
    bool Pause(CEvent& stop, unsigned ms) const override { return stop.Wait(ms); }
    std::time_t Now() const override { return std::time(nullptr); }
};

const RealClock g_realClock;
// Atomic because a check thread may read the pointer while another thread replaces it. It starts
// at the real clock and is never null.
std::atomic<const IDiagnoseClock*> g_clock{&g_realClock};

// True when the certificate's validity ended at or before `now`; false also for bytes that are no
// certificate (the item test has already sorted those out).
bool HasExpired(const std::string& der, std::time_t now) {
    // d2i_X509 advances the pointer it is given, so it gets this local one.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert)
        return false;
    // X509_cmp_time gives -1 when the end is earlier than or equal to `now`, 1 when it is later
    // and 0 on error. An end of 12:00:00 tested at 12:00:00 is therefore expired, and an
    // unreadable time counts as not expired. The end time belongs to the certificate, so the
    // comparison must come before X509_free.
    int cmp = X509_cmp_time(X509_get0_notAfter(cert), &now);
    X509_free(cert);
    return cmp < 0;
}

}  // namespace

// Null brings the real clock back. Only the pointer is stored, so the caller keeps ownership and
// the clock must outlive every check that may use it.
void SetDiagnoseClock(const IDiagnoseClock* clock) {
    g_clock.store(clock ? clock : &g_realClock);
}

const IDiagnoseClock& DiagnoseClock() {
    return *g_clock.load();
}

// One verdict step: where it reports and its texts.
struct CDiagnoseThread::ItemStep {
    int phase;
    int item;
    int percent;
    LabelText progress;
    LabelText normal;
    LabelText repairFailed;
    LabelText abnormal;
};

CDiagnoseThread::CDiagnoseThread() {
    m_progress.phase = kPhaseSystem;
    m_progress.state = kPhaseStarted;
    m_progress.percent = 0;
    m_progress.lastResult = kItemUntested;
    LoadSdkList();
}

// The wait has to happen here: once this destructor is done, the Run override and the members its
// body uses are gone, which is too late for a base class to wait.
CDiagnoseThread::~CDiagnoseThread() {
    StopAndWait();
}

bool CDiagnoseThread::Start(IDiagnoseReport* owner, int mode) {
    // A body that is still running reads these; it is left alone then.
    if (IsRunning())
        return true;
    // Owner and mode are stored before the thread starts, so the new body already sees them.
    m_owner = owner;
    m_mode = mode;
    return CThread::Start();
}

// The single modes pass true, which selects the texts and the percentage of a re-check after a
// repair; the phases pass false. An unknown mode ends the run without a report.
int CDiagnoseThread::Run() {
    switch (m_mode) {
        case kModeActiveX:
            CheckActiveX(true);
            break;
        case kModeRootCert:
            CheckRootCert(true);
            break;
        case kModeHaiTai:
            CheckHaiTaiDriver(true);
            break;
        case kModeHT20485:
            CheckHT20485Driver(true);
            break;
        case kModeHuaHong:
            CheckHuaHongDriver(true);
            break;
        case kModeCertControl:
            CheckCertControl(true);
            break;
        case kModeFullCheck:
            CheckSystem();
            CheckDrivers();
            CheckCertificates();
            break;
        default:
            break;
    }
    // The next Start of this object begins a new run.
    ClearRunning();
    return 0;
}

bool CDiagnoseThread::Pause(unsigned ms) {
    return !DiagnoseClock().Pause(m_stopEvent, ms);
}

void CDiagnoseThread::Report() {
    if (m_owner)
        m_owner->UpdateProgress(m_progress);
}

// Does not look at the stop event itself; the phase methods test it just before calling.
void CDiagnoseThread::StartPhase(int phase, int percent, const LabelText& text) {
    m_progress.phase = phase;
    m_progress.state = kPhaseStarted;
    m_progress.percent = percent;
    m_progress.progressText = Label(CAppSettings::GetInstance(), text);
    m_progress.resultLine.clear();
    Report();
}

void CDiagnoseThread::EndPhase(int percent, const LabelText& text) {
    if (Stopping())
        return;
    // The result line keeps the last step's; the page does not read it in this state.
    m_progress.state = kPhaseDone;
    m_progress.percent = percent;
    m_progress.progressText = Label(CAppSettings::GetInstance(), text);
    Report();
    // The result can be ignored, because the next phase begins with its own Stopping test. After
    // the last phase this pause keeps the run alive a little longer than its final report.
    Pause(kPhasePauseMs);
}

// `which` indexes both text tables and picks the value: 0 system name, 1 browser version, 2 local
// time. The phase is not set here, so StartPhase must have run first. No verdict is made, and
// lastResult stays as it was.
void CDiagnoseThread::RunInfoLine(int item, int percent, int which) {
    if (!m_owner || Stopping())
        return;
    const CAppSettings* settings = CAppSettings::GetInstance();
    static constexpr LabelText kProgress[] = {dt::kOsProgress, dt::kIeProgress, dt::kTimeProgress};
    static constexpr LabelText kLine[] = {dt::kOsLine, dt::kIeLine, dt::kTimeLine};
    m_progress.state = kItemDone;
    m_progress.item = item;
    m_progress.percent = percent;
    m_progress.progressText = Label(settings, kProgress[which]);
    std::string value;
    if (which == 0)
        CUtil::GetOSName(value);
    else if (which == 1)
        CUtil::GetIEVersion(value);
    else
        value = CUtil::GetLocalTimeText();
    m_progress.resultLine = Label(settings, kLine[which]) + value + "</i>";
    if (Pause(kItemPauseMs))
        Report();
}

void CDiagnoseThread::RunItemStep(const ItemStep& step, bool repaired) {
    if (!m_owner || Stopping())
        return;
    const CAppSettings* settings = CAppSettings::GetInstance();
    m_progress.phase = step.phase;
    m_progress.state = kItemDone;
    m_progress.item = step.item;
    m_progress.percent = step.percent;
    m_progress.progressText = Label(settings, step.progress);
    // CheckItem also writes the verdict to the item table, so a stop during the pause below leaves
    // the table updated although nothing is reported.
    int verdict = CheckItem(step.item);
    if (verdict == kItemNormal) {
        m_progress.resultLine = Label(settings, step.normal);
        m_progress.lastResult = kItemNormal;
    } else {
        m_progress.resultLine = Label(settings, repaired ? step.repairFailed : step.abnormal);
        m_progress.lastResult = kItemAbnormal;
    }
    if (!Pause(kItemPauseMs))
        return;
    // The page's bar only moves to higher values, so 0 leaves the bar and header alone while the
    // row still changes.
    if (repaired)
        m_progress.percent = 0;
    Report();
}

void CDiagnoseThread::CheckSystem() {
    if (!m_owner || Stopping())
        return;
    StartPhase(kPhaseSystem, 5, dt::kSystemStart);
    // Arguments are item, percent and text index. Items 1 and 3 both carry 15, so the third line
    // fills its row without moving the bar.
    RunInfoLine(2, 10, 0);
    RunInfoLine(1, 15, 1);
    RunInfoLine(3, 15, 2);
    CheckActiveX(false);
    CheckRootCert(false);
    EndPhase(35, dt::kSystemEnd);
}

void CDiagnoseThread::CheckDrivers() {
    if (!m_owner || Stopping())
        return;
    StartPhase(kPhaseDrivers, 40, dt::kDriverStart);
    // The full check tests items 7 and 8; item 6 runs only through kModeHaiTai.
    CheckHT20485Driver(false);
    CheckHuaHongDriver(false);
    EndPhase(80, dt::kDriverEnd);
}

void CDiagnoseThread::CheckCertificates() {
    if (!m_owner || Stopping())
        return;
    // The driver phase ended at 80, so the 70 here and the 80 of the control step do not move the
    // bar. It goes on with 90 for the UKey certificate and 100 at the end.
    StartPhase(kPhaseCertificates, 70, dt::kCertStart);
    CheckCertControl(false);
    CheckUKeyCert();
    EndPhase(100, dt::kCertEnd);
}

void CDiagnoseThread::CheckActiveX(bool repaired) {
    RunItemStep({kPhaseSystem, 4, 30, dt::kActiveXProgress, dt::kActiveXNormal, dt::kActiveXRepairFailed,
                 dt::kActiveXAbnormal},
                repaired);
}

void CDiagnoseThread::CheckRootCert(bool repaired) {
    RunItemStep(
        {kPhaseSystem, 5, 30, dt::kRootProgress, dt::kRootNormal, dt::kRootRepairFailed, dt::kRootAbnormal},
        repaired);
}

void CDiagnoseThread::CheckHaiTaiDriver(bool repaired) {
    RunItemStep({kPhaseDrivers, 6, 50, dt::kHaiTaiProgress, dt::kHaiTaiNormal, dt::kHaiTaiRepairFailed,
                 dt::kHaiTaiAbnormal},
                repaired);
}

void CDiagnoseThread::CheckHT20485Driver(bool repaired) {
    RunItemStep({kPhaseDrivers, 7, 50, dt::kHT20485Progress, dt::kHT20485Normal, dt::kHT20485RepairFailed,
                 dt::kHT20485Abnormal},
                repaired);
}

void CDiagnoseThread::CheckHuaHongDriver(bool repaired) {
    RunItemStep({kPhaseDrivers, 8, 50, dt::kHuaHongProgress, dt::kHuaHongNormal, dt::kHuaHongRepairFailed,
                 dt::kHuaHongAbnormal},
                repaired);
}

void CDiagnoseThread::CheckCertControl(bool repaired) {
    RunItemStep({kPhaseCertificates, 11, 80, dt::kControlProgress, dt::kControlNormal,
                 dt::kControlRepairFailed, dt::kControlAbnormal},
                repaired);
}

void CDiagnoseThread::CheckUKeyCert() {
    if (!m_owner || Stopping())
        return;
    const CAppSettings* settings = CAppSettings::GetInstance();
    m_progress.phase = kPhaseCertificates;
    m_progress.state = kItemDone;
    m_progress.item = 12;
    m_progress.percent = 90;
    m_progress.progressText = Label(settings, dt::kUKeyProgress);
    if (CheckItem(12) == kItemNormal) {
        const std::string der = CUKeyModel::GetInstance()->GetInfo().SignCert;
        // One reading of the clock serves both tests, so they judge the certificate at the same
        // moment.
        const std::time_t now = DiagnoseClock().Now();
        // The days helper gives 0 both for "more than a day left is not true" and for a
        // certificate that ended less than a day ago; the end itself tells the two apart.
        int days = GetDaysToExpiry(der, now);
        // The end is tested before the day count. A certificate that ended three hours ago has 0
        // days and gets the expired text here; 30 days left gives the expiring text with 30 filled
        // in, and 60 gives the normal text.
        if (HasExpired(der, now))
            m_progress.resultLine = Label(settings, dt::kCertExpired);
        else if (days >= 1 && days <= 59)
            m_progress.resultLine = FillDays(Label(settings, dt::kCertExpiring), days);
        else
            m_progress.resultLine = Label(settings, dt::kCertNormal);
        // The verdict says that a readable certificate is there, so it stays normal for an expired
        // one; only the result line tells of the expiry.
        m_progress.lastResult = kItemNormal;
    } else {
        m_progress.resultLine = Label(settings, dt::kCertMissing);
        m_progress.lastResult = kItemAbnormal;
    }
    if (Pause(kItemPauseMs))
        Report();
}
