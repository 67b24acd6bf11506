#include "shell/FirstStart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Constants.h"
#include "foundation/Logger.h"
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

// A step that failed: one line in the log naming what and why.
void Failed(const std::string& what, const std::string& why) {
    ZEVA_LOG_ERROR("first start: %s: %s", what.c_str(), why.c_str());
}

// Copies `from` to `to` unless `to` exists. The copy is written beside its place and linked there,
// so that a start cut short never leaves half a file, and a racing start's copy is never replaced.
// True when this call made the file; a copy that was due and failed is logged.
bool CopyIfMissing(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec)))
        return false;
    const std::string what = "cannot copy " + from.string() + " to " + to.string();
    if (!fs::is_regular_file(from, ec)) {
        Failed(what, "it is missing from the program folder");
        return false;
    }
    fs::create_directories(to.parent_path(), ec);
    if (ec) {
        Failed(what, "its folder cannot be made: " + ec.message());
        return false;
    }
    const fs::path tmp = TempBeside(to);
    if (!fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec)) {
        Failed(what, ec.message());
        fs::remove(tmp, ec);
        return false;
    }
    const bool made = ::link(tmp.c_str(), to.c_str()) == 0;
    const int linkError = made ? 0 : errno;  // read before anything else can change it
    // Another start that made it first is no failure.
    if (!made && linkError != EEXIST)
        Failed(what, std::strerror(linkError));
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
    if (!from || !to) {
        Failed("cannot copy the settings file", "its place leads out of its folder");
        return false;
    }
    return CopyIfMissing(*from, *to);
}

void CopyServicePage() {
    auto from = InProgram("config\\service.html");
    auto to = InAppData("ZEVA\\Data\\service.html");
    if (!from || !to)
        Failed("cannot copy the user-service page", "its place leads out of its folder");
    else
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
    std::string why;
    if (!reg.Update(
            [&](RegTransaction& t) {
                if (!t.GetValue(RegRoot::LocalMachine, key, "Version"))
                    t.SetValue(RegRoot::LocalMachine, key, "Version", RegValue::String(BUILTIN_VERSION));
                if (!program.empty() && !t.GetValue(RegRoot::LocalMachine, key, "Path"))
                    t.SetValue(RegRoot::LocalMachine, key, "Path", RegValue::String(program));
                return true;
            },
            &why))
        Failed("cannot write the installed version and path to the registry", why);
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
        if (shipped && !FindKeyProvider(type.CSP) &&
            !RegisterKeyProvider({type.CSP, kProvRsaFull, kImplHardware}))
            Failed("cannot register the key provider " + type.CSP, "the registry cannot be written");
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
    std::string why;
    if (!reg.Update(
            [&](RegTransaction& t) {
                if (!t.GetValue(RegRoot::CurrentUser, REG_RUN_KEY, APP_NAME))
                    t.SetValue(RegRoot::CurrentUser, REG_RUN_KEY, APP_NAME,
                               RegValue::String(program + " hidden"));
                return true;
            },
            &why))
        Failed("cannot switch auto-run on", why);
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
