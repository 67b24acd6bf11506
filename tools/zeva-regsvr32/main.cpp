// zeva-regsvr32: stands in for the system's control registration program. It registers nothing;
// it appends its arguments to "regsvr32-calls.log" in the program's temporary folder, one line
// per call, the arguments apart by tabs (control characters become spaces), and exits with 0.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/paths/Paths.h"

int main(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line.push_back('\t');
        for (const char* p = argv[i]; *p; ++p)
            line.push_back(static_cast<unsigned char>(*p) < 0x20 ? ' ' : *p);
    }
    line.push_back('\n');
    const auto folder = zeva::platform::TempFolder();
    if (folder.empty())
        return 1;
    const auto log = folder / "regsvr32-calls.log";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return 1;
    // One write with O_APPEND keeps the lines of concurrent calls apart.
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok ? 0 : 1;
}
