#include <cstdio>

#include "foundation/HttpClient.h"
#include "foundation/Util.h"

int main(int argc, char** argv) {
    // libcurl's process-wide set-up is not safe once other threads run: do it first.
    CHttpClient::GlobalInit();
    std::printf("ZEVA-MOLT: program folder %s\n", CUtil::GetModuleFolder().c_str());
    return 0;
}
