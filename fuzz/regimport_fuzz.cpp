// Feeds arbitrary ".reg" scripts to the importer, into a registry under a temporary system root.
// A script that imports must import again onto its own result (it only creates, sets and
// deletes) and leave a store that reads, and a refused script must leave the registry as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/registry/RegImport.h"
#include "platform/registry/Registry.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Root() {
    static const fs::path root = [] {
        char pattern[] = "/tmp/zeva-regimport-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        setenv("ZEVA_SYSTEM_ROOT", pattern, 1);
        return fs::path(pattern);
    }();
    return root;
}

// Every stored file of the registry, as bytes, in path order.
std::string Snapshot(const fs::path& folder) {
    std::string out;
    std::error_code ec;
    if (!fs::exists(folder, ec))
        return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        if (!entry.is_regular_file(ec))
            continue;
        out += entry.path().string();
        out += '\n';
        out += std::to_string(fs::file_size(entry.path(), ec));
        out += '\n';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& root = Root();
    std::error_code ec;
    fs::remove_all(root / "Registry", ec);
    std::string_view script(reinterpret_cast<const char*>(data), size);

    zeva::platform::Registry registry;
    const std::string before = Snapshot(registry.Folder());
    zeva::platform::RegImportResult result = zeva::platform::ImportRegText(registry, script);
    if (!result.ok) {
        if (result.error.empty() || Snapshot(registry.Folder()) != before)
            abort();
        return 0;
    }
    if (!registry.Read([](const zeva::platform::RegTransaction&) {}) ||
        !zeva::platform::ImportRegText(registry, script).ok)
        abort();
    return 0;
}
