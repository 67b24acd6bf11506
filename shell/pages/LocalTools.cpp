/*
 * Decides whether a named tool may run and then starts it. StartLocalTool gets its file from
 * LocalToolPath, which lets a name through a chain of tests: its form, the built-in exclusions,
 * the list read from the registry, and at last the file on disk. The first test that fails ends
 * the chain with nullopt. Nothing is cached, so a change to the registry value counts from the
 * next call.
 */
#include "shell/pages/LocalTools.h"

#include <unistd.h>

#include <algorithm>

#include "foundation/Constants.h"
#include "platform/paths/Paths.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"

using namespace zeva::platform;
namespace fs = std::filesystem;

namespace {

// The programs the main program itself starts for its own work; never as a local tool, whatever
// the list says.
constexpr std::string_view kSystemTools[] = {"reg.exe", "regsvr32.exe", "ZEVA-MOLTUpdater.exe",
                                             "ZEVA-MOLTRenewal.exe", "ZEVA-MOLTKill.exe"};

bool IsSystemTool(const std::string& name) {
    for (const KnownProgram& known : ProgramTable()) {
        if (std::find(std::begin(kSystemTools), std::end(kSystemTools), known.windowsName) ==
            std::end(kSystemTools))
            continue;
        // Each entry of kSystemTools ends in ".exe", so cutting four characters leaves the bare
        // stem: "reg.exe" also blocks "reg", in any letter case.
        std::string_view stem = known.windowsName.substr(0, known.windowsName.size() - 4);
        if (EqualsNoCase(name, known.windowsName) || EqualsNoCase(name, stem) ||
            EqualsNoCase(name, known.fileName))
            return true;
    }
    return false;
}

bool IsBareFileName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Plain char may be signed; without the cast, the bytes of a UTF-8 name would be negative
        // and fail as control characters.
        unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':';
    });
}

}  // namespace

std::vector<std::string> AllowedLocalTools() {
    Registry reg;
    std::optional<RegValue> value =
        reg.GetValue(RegRoot::LocalMachine, std::string(REG_APP_KEY) + APP_NAME, LOCAL_TOOLS_VALUE);
    if (!value)
        return {};
    std::vector<std::string> names;
    if (value->type == RegType::MultiString) {
        names = value->AsMultiString();
    } else {
        std::string text = value->AsString();
        size_t pos = 0;
        // The bound includes text.size(), so a trailing separator ends in one more empty name:
        // "a;;b;" gives "a", "", "b", "". The erase below drops the empty ones.
        while (pos <= text.size()) {
            size_t sep = text.find(';', pos);
            names.push_back(text.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos));
            if (sep == std::string::npos)
                break;
            pos = sep + 1;
        }
    }
    names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    return names;
}

std::optional<fs::path> LocalToolPath(const std::string& name) {
    if (!IsBareFileName(name) || IsSystemTool(name))
        return std::nullopt;
    std::vector<std::string> allowed = AllowedLocalTools();
    // An exact match, case included, unlike the system tool test; blanks around a listed name are
    // not trimmed and count as part of it.
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
        return std::nullopt;
    fs::path file = ProgramFolder() / name;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || ::access(file.c_str(), X_OK) != 0)
        return std::nullopt;
    return file;
}

bool StartLocalTool(const std::string& name) {
    std::optional<fs::path> file = LocalToolPath(name);
    return file && SpawnProcess(*file, {name}) > 0;
}
