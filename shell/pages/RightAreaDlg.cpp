#include "shell/pages/RightAreaDlg.h"

#include "foundation/FileUtil.h"
#include "foundation/Util.h"
#include "portal/PortalMessages.h"

namespace {

// The notice page that the platform client stores in the program's temporary folder.
constexpr char NOTICE_FILE[] = "notice.html";

}  // namespace

void CRightAreaDlg::Attach(QWidget* host, zeva::platform::HWND) {
    m_host = host;
}

void CRightAreaDlg::OnPlatformData(zeva::platform::WPARAM kind) {
    if (kind != PLATFORM_DATA_NOTICE)
        return;
    std::string file = CUtil::GetTempFolder() + NOTICE_FILE;
    if (FileExists(file))
        Navigate(file);
}

void CRightAreaDlg::Navigate(const std::string& url) {
    m_address = url;
}
