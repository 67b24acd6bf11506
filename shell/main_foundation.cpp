// The program. Until the main window exists it starts the foundation services and reports them.
#include <cstdio>
#include <optional>

#include "foundation/AppSettings.h"
#include "foundation/Constants.h"
#include "foundation/HttpClient.h"
#include "foundation/Logger.h"
#include "platform/paths/Paths.h"

int main() {
    // libcurl's process-wide set-up is not safe once other threads run: do it first.
    CHttpClient::GlobalInit();
    CAppSettings* settings = CAppSettings::GetInstance();
    if (!settings) {
        std::fprintf(stderr, "%s\n", "配置文件信息被破坏, 请重新安装客户端软件!");
        return 1;
    }
    CLogger* log = CLogger::GetInstance(0);
    log->Key("%s started", APP_NAME);

    std::optional<std::filesystem::path> settingsFile =
        zeva::platform::NativePath(settings->GetSettingsPath());
    std::printf("%s: settings %s\n", APP_NAME, settingsFile ? settingsFile->c_str() : "");
    std::printf("%s: log %s\n", APP_NAME, log->GetFilePath().c_str());
    std::printf("%s: platform server %s\n", APP_NAME, settings->GetInterfaceUrl().c_str());

    CAppSettings::DestroyInstance();
    return 0;
}
