#include "foundation/AppSettings.h"
#include "foundation/HttpClient.h"
#include "foundation/Util.h"

bool CUtil::IsServerOnline() {
    CAppSettings* settings = CAppSettings::GetInstance();
    if (!settings)
        return false;  // without settings there is no server to ask
    const std::string url = settings->GetInterfaceUrl();
    CHttpClient client;
    // A slow first answer gets a second, longer chance before the server counts as gone.
    return client.Probe(url, 1) || client.Probe(url, 2);
}
