// hhukcert14: stands in for a token vendor's certificate tool, which stays running in the
// background once started. It notes its start in "hhukcert14-starts.log" in the program's
// temporary folder ("<pid>" per line) and then waits until it is ended by a signal.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/paths/Paths.h"

int main() {
    const std::string line = std::to_string(::getpid()) + "\n";
    const auto folder = zeva::platform::TempFolder();
    const int fd = folder.empty() ? -1
                                  : ::open((folder / "hhukcert14-starts.log").c_str(),
                                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t n = ::write(fd, line.data(), line.size());
        (void)n;
        ::close(fd);
    }
    for (;;)
        ::pause();
}
