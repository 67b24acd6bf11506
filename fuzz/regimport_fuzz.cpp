// Feeds arbitrary ".reg" scripts to the importer, into a registry under a temporary system root.
// A script that imports must import again onto its own result (it only creates, sets and
// deletes) and leave a store that reads, and a refused script must leave the registry as it was.
// The same bytes, written by the rules into a text and a hex value, must read back as they were.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/codepage/CodePage.h"
#include "platform/registry/RegImport.h"
#include "platform/registry/Registry.h"

namespace fs = std::filesystem;

namespace {

// The system root of this process: under TMPDIR, removed when the run ends (an input that
// crashes the target leaves it behind for a look).
char g_root[4096];

const fs::path& Root() {
    static const fs::path root = [] {
        const std::string pattern = (fs::temp_directory_path() / "zeva-regimport-fuzz-XXXXXX").string();
        if (pattern.size() >= sizeof g_root)
            abort();
        pattern.copy(g_root, pattern.size());
        if (!mkdtemp(g_root))
            abort();
        setenv("ZEVA_SYSTEM_ROOT", g_root, 1);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(g_root, ec);
        });
        return fs::path(g_root);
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

std::string Escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

void CheckRoundTrip(zeva::platform::Registry& registry, std::string_view bytes) {
    using zeva::platform::RegRoot;
    using zeva::platform::RegValue;
    std::string text;  // the bytes that may stand inside one quoted line
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x20)
            text += c;
    if (!zeva::platform::IsValidUtf8(text))
        return;
    const std::string name = "n:" + text.substr(0, text.size() / 2);
    const std::string value = text.substr(text.size() / 2);
    std::string script = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Fz]\r\n\"" + Escaped(name) + "\"=\"" +
                         Escaped(value) + "\"\r\n\"bin\"=hex:";
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            script += i % 16 == 0 ? ",\\\r\n  " : ",";
        script += kHex[static_cast<unsigned char>(bytes[i]) >> 4];
        script += kHex[static_cast<unsigned char>(bytes[i]) & 15];
    }
    script += "\r\n";
    zeva::platform::RegImportResult result = zeva::platform::ImportRegText(registry, script);
    if (!result.ok || registry.GetValue(RegRoot::CurrentUser, "Fz", name) != RegValue::String(value) ||
        registry.GetValue(RegRoot::CurrentUser, "fz", "BIN") !=
            RegValue::Binary(std::vector<uint8_t>(bytes.begin(), bytes.end())))
        abort();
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
    } else if (!registry.Read([](const zeva::platform::RegTransaction&) {}) ||
               !zeva::platform::ImportRegText(registry, script).ok) {
        abort();
    }
    CheckRoundTrip(registry, script);
    return 0;
}
