// What a check thread hands to the page after every step, and the page's side of that hand-over.
#pragma once

#include <ctime>
#include <string>

#include "diagnose/CheckItemTable.h"

class CEvent;

// Report states.
inline constexpr int kPhaseStarted = 1;
inline constexpr int kItemDone = 2;
inline constexpr int kPhaseDone = 3;

struct DiagnoseProgress {
    int phase = kPhaseSystem;
    int item = 0;
    int state = kPhaseStarted;
    int percent = 0;                 // of the full check; 0 in single checks
    std::string progressText;        // the step's message for the header
    std::string resultLine;          // the item's line in text markup; empty in phase-start reports
    int lastResult = kItemUntested;  // the last verdict step's, 1 or 3; 4 before the first
};

// The page as the check threads see it. UpdateProgress is called on the check thread: it copies
// the record, hands the copy to the UI thread and returns without waiting.
class IDiagnoseReport {
public:
    virtual ~IDiagnoseReport() = default;
    virtual void UpdateProgress(const DiagnoseProgress& progress) = 0;
};

// The pauses that pace the display and the clock the certificate step compares with. Tests put in
// one without delays and with a fixed "now".
class IDiagnoseClock {
public:
    virtual ~IDiagnoseClock() = default;
    // Pauses up to `ms`; returns early, with true, once `stop` is set.
    virtual bool Pause(CEvent& stop, unsigned ms) const = 0;
    virtual std::time_t Now() const = 0;
};

// The clock every check thread uses; nullptr puts the real one back. Set it while no check runs.
void SetDiagnoseClock(const IDiagnoseClock* clock);
const IDiagnoseClock& DiagnoseClock();
