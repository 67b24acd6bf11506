// zeva-molt-renewal: a recording stand-in for the authority's certificate renewal program.
//
// Each start appends one line, "started" followed by the number of arguments it was given, to
// renewal-starts.log in the program's temporary folder (ZEVA_TMP), then ends with 0. Tests and the
// demo read the file to see that the renewal program was started, and how often.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/paths/Paths.h"

int main(int argc, char**) {
    const auto folder = zeva::platform::TempFolder();
    if (folder.empty())
        return 1;
    const std::string file = (folder / "renewal-starts.log").string();
    const std::string line = "started\t" + std::to_string(argc - 1) + "\n";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return 1;
    // One write with O_APPEND: lines of programs started together never mix.
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok ? 0 : 1;
}
