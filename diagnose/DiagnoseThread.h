// CDiagnoseThread: one check of the workstation per start, on a thread of its own.
//
// The page owns one object per check it can start: the full check of its check button and one
// single check per repair. A check is a fixed sequence of steps; after each step the thread hands
// a copy of its progress record to the page (IDiagnoseReport::UpdateProgress), which shows it on
// the UI thread. The thread never touches the page's controls.
//
// Stopping: between steps and during every pause the body watches the stop event; once it is set
// no further test or report is made. The destructor waits for the body before it releases
// anything.
#pragma once

#include <string>
#include <vector>

#include "diagnose/DiagnoseProgress.h"
#include "diagnose/DiagnoseTexts.h"
#include "foundation/Thread.h"
#include "tokens/ProviderCatalog.h"

// Modes of a start: the item a single check tests, or the full check.
inline constexpr int kModeActiveX = 4;
inline constexpr int kModeRootCert = 5;
inline constexpr int kModeHaiTai = 6;
inline constexpr int kModeHT20485 = 7;  // re-check of the driver row after it showed HT20485
inline constexpr int kModeHuaHong = 8;
inline constexpr int kModeCertControl = 11;
inline constexpr int kModeFullCheck = 13;

class CDiagnoseThread : public CThread {
public:
    // Reads the catalogue's SDK section into the object's own list.
    CDiagnoseThread();
    ~CDiagnoseThread() override;

    // Stores the owner and the mode and begins a run; while the previous run has not ended it
    // starts nothing and returns true.
    bool Start(IDiagnoseReport* owner, int mode);

    // The test of one item: runs it, stores the verdict in the item's row of the check-item table
    // and returns it (1 normal, 3 abnormal); 3, with nothing stored, for an item without a row.
    int CheckItem(int item);

    // Reads the SDK section of the catalogue into `list` and refreshes every file's present flag.
    // A reading that finds no file, no "SDK" or no "Vendor" keeps the list (its flags are
    // refreshed when the file was read).
    static void LoadSdkList(std::vector<KeyTypeInfo>& list);
    void LoadSdkList() { LoadSdkList(m_sdkList); }
    static bool FileExists(const std::string& name, const std::string& pathKey);

    const std::vector<KeyTypeInfo>& SdkList() const { return m_sdkList; }

    static constexpr const char* kDefaultControlClsid = "{8DD0214E-C884-4847-90E7-2F49DB3F0A2B}";

protected:
    int Run() override;

private:
    void CheckSystem();
    void CheckDrivers();
    void CheckCertificates();
    void CheckActiveX(bool repaired);
    void CheckRootCert(bool repaired);
    void CheckHaiTaiDriver(bool repaired);
    void CheckHT20485Driver(bool repaired);
    void CheckHuaHongDriver(bool repaired);
    void CheckCertControl(bool repaired);
    void CheckUKeyCert();

    struct ItemStep;
    void StartPhase(int phase, int percent, const LabelText& text);
    void EndPhase(int percent, const LabelText& text);
    void RunItemStep(const ItemStep& step, bool repaired);
    void RunInfoLine(int item, int percent, int which);

    // The item tests.
    int TestActiveX();
    int TestRootCert();
    int TestDriver(const std::string& vendor);
    int TestCertControl();
    int TestUKeyCert();

    bool Stopping() { return m_stopEvent.Wait(0); }
    // Pauses; false when the stop event ended it.
    bool Pause(unsigned ms);
    void Report();

    IDiagnoseReport* m_owner = nullptr;
    DiagnoseProgress m_progress;
    int m_mode = 0;
    std::vector<KeyTypeInfo> m_sdkList;
};
