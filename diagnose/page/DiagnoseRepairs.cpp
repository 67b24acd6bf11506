// The repairs behind the rows' links. Each puts in place what its row's check looks for, then
// pauses and starts the row's own check thread, whose line tells the outcome.
#include <cstring>

#include "diagnose/page/DiagnoseDlg.h"
#include "foundation/Constants.h"
#include "foundation/Event.h"
#include "foundation/Util.h"
#include "platform/process/Process.h"
#include "tokens/CertStoreHelpers.h"
#include "tokens/DriverFiles.h"
#include "tokens/ProviderCatalog.h"

namespace files = zeva::diagnosis_files;

namespace {

constexpr unsigned kRecheckPauseMs = 1000;
constexpr size_t kCertBuffer = 4096;

// Adds a built-in certificate to a store; a text that does not decode within the buffer adds
// nothing.
void AddBuiltIn(const char* base64, int storeType) {
    std::vector<unsigned char> der(kCertBuffer, 0);
    int size = static_cast<int>(der.size());
    if (CUtil::Base64Decode(base64, static_cast<int>(std::strlen(base64)), der.data(), &size) != 0 ||
        size <= 0)
        return;
    // A store that refuses it shows in the check that follows.
    (void)AddCertToSystemStore(der.data(), static_cast<size_t>(size), storeType);
}

}  // namespace

void CDiagnoseDlg::StartRecheck(ThreadIndex thread, int mode) {
    CEvent never;
    DiagnoseClock().Pause(never, kRecheckPauseMs);
    m_threads[thread]->Start(this, mode);
}

void CDiagnoseDlg::RepairActiveX() {
    CProviderCatalog::ImportVendorReg("ActiveX");
    StartRecheck(kActiveXThread, kModeActiveX);
}

void CDiagnoseDlg::RepairRootCert() {
    AddBuiltIn(ROOT_CERT_B64, 1);
    AddBuiltIn(CA_CERT_B64, 2);
    StartRecheck(kRootThread, kModeRootCert);
}

void CDiagnoseDlg::RepairHaiTaiDriver() {
    // The row shows the HaiTai 20485 driver after a full check and the HaiTai driver after its own
    // check; the repair and the check that follows are those of the item the user saw fail.
    const bool ht20485 = m_htRowItem == 7;
    CProviderCatalog::GetInstance()->InstallVendorDriver(ht20485 ? "HT20485" : "HaiTai");
    StartRecheck(kHaiTaiThread, ht20485 ? kModeHT20485 : kModeHaiTai);
}

void CDiagnoseDlg::RepairHuaHongDriver() {
    CProviderCatalog::GetInstance()->InstallHuaHongDriver();
    StartRecheck(kHuaHongThread, kModeHuaHong);
}

void CDiagnoseDlg::RepairCertControl() {
    LoadSdkList();
    if (!m_sdkList.empty()) {
        const std::string verb = CUtil::GetOSMajorVersion() >= 6 ? "runas" : "open";
        for (const auto& file : m_sdkList.front().files) {
            // A file that would land outside the three folders is neither copied nor registered.
            auto target = files::RepairTarget(file.Name, file.Path);
            if (!target)
                continue;
            if (!file.exists) {
                if (auto source = files::SpareCopy(CUtil::GetModuleFolder(), file.OriPath, file.Name))
                    files::CopyOver(*source, *target);
            }
            // Two arguments exactly: a blank or quote in the path never adds a switch.
            if (file.Reg == "1")
                zeva::platform::StartProgram("regsvr32.exe", {"-s", target->string()}, verb);
        }
    }
    StartRecheck(kControlThread, kModeCertControl);
}
