#include "shell/FirstStart.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Constants.h"
#include "platform/certstore/KeyProviders.h"
#include "platform/ini/Ini.h"
#include "platform/paths/FileSafety.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"
#include "shell/dialogs/ConfigDlg.h"
#include "tokens/ProviderCatalog.h"

namespace zeva::shell {

namespace {

namespace fs = std::filesystem;
using namespace zeva::platform;

// Copies `from` to `to` unless `to` exists. The copy is written beside its place and linked there,
// so that a start cut short never leaves half a file, and a racing start's copy is never replaced.
// True when this call made the file.
bool CopyIfMissing(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec)) || !fs::is_regular_file(from, ec))
        return false;
    fs::create_directories(to.parent_path(), ec);
    const fs::path tmp = TempBeside(to);
    if (!fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec))
        return false;
    bool made = ::link(tmp.c_str(), to.c_str()) == 0;
    fs::remove(tmp, ec);
    return made;
}

// Every regular file under `from` that `to` lacks, folders included; links are not followed.
void CopyTreeIfMissing(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec))
            continue;
        CopyIfMissing(it->path(), to / fs::relative(it->path(), from, ec));
    }
}

std::optional<fs::path> InAppData(const char* text) {
    return ResolveUnder(AppDataFolder(), text);
}

std::optional<fs::path> InProgram(const char* text) {
    return ResolveUnder(ProgramFolder(), text);
}

// True when the settings file was made by this start.
bool CopySettings() {
    auto from = InProgram("config\\ZEVA-MOLT.ini");
    auto to = InAppData("Config\\ZEVA-MOLT.ini");
    return from && to && CopyIfMissing(*from, *to);
}

void CopyServicePage() {
    auto from = InProgram("config\\service.html");
    auto to = InAppData("ZEVA\\Data\\service.html");
    if (from && to)
        CopyIfMissing(*from, *to);
}

// The driver spares; the registry scripts beside them ("reg") stay in the program folder, where
// the repairs import them from.
void CopyDriverSpares() {
    auto from = InProgram("ZEVA\\Driver");
    auto to = InAppData("ZEVA\\Driver");
    if (!from || !to)
        return;
    std::error_code ec;
    for (fs::directory_iterator it(*from, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec) || it->is_symlink(ec) ||
            EqualsNoCase(it->path().filename().string(), "reg"))
            continue;
        CopyTreeIfMissing(it->path(), *to / it->path().filename());
    }
}

void WriteInstalledValues(const std::string& program) {
    const std::string key = std::string(REG_APP_KEY) + APP_NAME;
    Registry reg;
    (void)reg.Update([&](RegTransaction& t) {
        if (!t.GetValue(RegRoot::LocalMachine, key, "Version"))
            t.SetValue(RegRoot::LocalMachine, key, "Version", RegValue::String(BUILTIN_VERSION));
        if (!program.empty() && !t.GetValue(RegRoot::LocalMachine, key, "Path"))
            t.SetValue(RegRoot::LocalMachine, key, "Path", RegValue::String(program));
        return true;
    });
}

// A token type is shipped when its library and every file of its set are in the program folder;
// the driver sets that belong in the system folders are the diagnosis' business, not the
// installation's.
void RegisterShippedProviders() {
    std::string document;
    if (!CProviderCatalog::ReadCatalogFile(document))
        return;
    const fs::path program = ProgramFolder();
    std::error_code ec;
    for (const KeyTypeInfo& type : CProviderCatalog::ReadSection(document, "Provider")) {
        if (type.CSP.empty() || type.Path.empty() || type.Path.find('/') != std::string::npos ||
            !fs::is_regular_file(program / type.Path, ec))
            continue;
        bool shipped = true;
        for (const VendorFileInfo& file : type.files) {
            auto at = ResolveUnder(program, file.Name);
            shipped = shipped && file.Path == "." && at && fs::is_regular_file(*at, ec);
        }
        if (shipped && !FindKeyProvider(type.CSP))
            (void)RegisterKeyProvider({type.CSP, kProvRsaFull, kImplHardware});
    }
}

// The same value the options window writes when its box is ticked; the registry mirrors it to the
// XDG autostart entry.
void TurnAutoRunOn(const std::string& program) {
    auto settings = InAppData("Config\\ZEVA-MOLT.ini");
    if (!settings || program.empty() || program.size() > kMaxProgramPath)
        return;
    std::optional<IniFile> ini = IniFile::Load(*settings);
    if (!ini || ini->GetString(APP_NAME, "AutoRun", "true") != "true")
        return;
    Registry reg;
    (void)reg.Update([&](RegTransaction& t) {
        if (!t.GetValue(RegRoot::CurrentUser, REG_RUN_KEY, APP_NAME))
            t.SetValue(RegRoot::CurrentUser, REG_RUN_KEY, APP_NAME, RegValue::String(program + " hidden"));
        return true;
    });
}

}  // namespace

void PrepareUserFolders() {
    const std::string program = ProgramFile().string();
    const bool firstSettings = CopySettings();
    CopyServicePage();
    CopyDriverSpares();
    WriteInstalledValues(program);
    RegisterShippedProviders();
    if (firstSettings)
        TurnAutoRunOn(program);
}

}  // namespace zeva::shell
