#include <cstdio>

#include "foundation/Util.h"

int main(int argc, char** argv) {
    std::printf("ZEVA-MOLT: program folder %s\n", CUtil::GetModuleFolder().c_str());
    return 0;
}
