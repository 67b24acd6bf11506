// The UKey manager's renewal button: the renewal program is started once the token's encryption
// certificate has come inside the renewal window.
#include <string>

#include "foundation/AppSettings.h"
#include "foundation/Constants.h"
#include "platform/window/Services.h"
#include "shell/ukey/UKeyMgrDlg.h"
#include "tokens/CertFields.h"
#include "tokens/DelayCertThread.h"

using namespace zeva::platform;

void CUKeyMgrDlg::RequestRenewal() {
    CAppSettings* settings = CAppSettings::GetInstance();
    if (settings && settings->GetEnableDelayDays() == CDelayCertThread::kTestMarker) {
        StartRenewalProgram();
        return;
    }
    const int days = settings ? settings->GetEnableDelayDaysNumber() : 0;
    // The button goes by the token's own encryption certificate (the offer by the signing one).
    const std::string encCert = CUKeyModel::GetInstance()->GetInfo().EncCert;
    if (!encCert.empty() && GetDaysToExpiry(encCert) > days) {
        MessageBox(0, "请于距离证书到期时间" + std::to_string(days) + "天内再进行延期操作", APP_NAME, MB_OK);
        return;
    }
    StartRenewalProgram();
}
