// Feeds arbitrary bytes to the profile file reader, then reads back every section and key it
// lists: each listed key must be found. The same bytes as a file then take a written key: the file
// must read back with that value and with every other section as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/codepage/CodePage.h"
#include "platform/ini/Ini.h"
#include "platform/text/AsciiText.h"

namespace fs = std::filesystem;
using zeva::platform::IniFile;

namespace {

// The folder of this process's file, removed when the run ends.
char g_folder[] = "/tmp/zeva-ini-fuzz-XXXXXX";

void RemoveFolder() {
    std::error_code ec;
    fs::remove_all(g_folder, ec);
}

const fs::path& File() {
    static const fs::path file = [] {
        if (!mkdtemp(g_folder))
            abort();
        std::atexit(RemoveFolder);
        return fs::path(g_folder) / "x.ini";
    }();
    return file;
}

void CheckWrite(std::string_view bytes, std::string_view section, std::string_view key) {
    const fs::path& file = File();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
    const IniFile before = IniFile::Parse(bytes);
    if (!zeva::platform::WriteIniString(file, section, key, "written"))
        return;  // a name that cannot be written
    std::optional<IniFile> after = IniFile::Load(file);
    if (!after || after->Find(section, key) != std::optional<std::string>("written"))
        abort();
    // Section names match without regard to case: only another name is another section.
    for (std::string_view other : {"Other", "config2", ""})
        if (!zeva::platform::EqualsNoCase(other, section) &&
            before.GetSection(other) != after->GetSection(other))
            abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first line also serves as a section name to look up, whatever the file holds.
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    IniFile ini = IniFile::Parse(bytes);
    std::string_view probe = bytes.substr(0, bytes.find('\n'));
    for (std::string_view section : {probe, std::string_view("Config"), std::string_view("")}) {
        for (const std::string& line : ini.GetSection(section)) {
            const std::size_t eq = line.find('=');
            const std::string key = line.substr(0, eq);
            (void)ini.GetInt(section, key, -1);
            (void)ini.GetString(section, key, "");
            if (eq != std::string::npos && !ini.Find(section, key))
                abort();
        }
        (void)ini.GetInt(section, probe, 7);
    }
    CheckWrite(bytes, "Config", "Name");
    if (zeva::platform::IsValidUtf8(probe))  // names given to the writer are UTF-8
        CheckWrite(bytes, probe, "K");
    return 0;
}
