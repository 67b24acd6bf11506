#include "shell/pages/BrowserAddress.h"

#include <optional>

#include "platform/paths/Paths.h"
#include "platform/window/Services.h"

using namespace zeva::platform;

std::string BrowserAddress(const std::string& address) {
    if (IsWebAddress(address) || address.rfind("about:", 0) == 0)
        return address;
    std::optional<fs::path> native = NativePath(address);
    // Anything else that is no local file (another scheme, a relative text, a path that leaves its
    // base) is shown as nothing.
    return native && native->is_absolute() ? native->string() : std::string("about:blank");
}
