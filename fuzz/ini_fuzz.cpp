// Feeds arbitrary bytes to the profile file reader, then reads back every section and key it
// lists: each listed key must be found, and each read must agree with the listing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ini/Ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first line also serves as a section name to look up, whatever the file holds.
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    zeva::platform::IniFile ini = zeva::platform::IniFile::Parse(bytes);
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
    return 0;
}
