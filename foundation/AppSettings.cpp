#include "foundation/AppSettings.h"

#include <climits>
#include <filesystem>
#include <mutex>
#include <optional>

#include "foundation/Util.h"
#include "platform/ini/Ini.h"
#include "platform/paths/Paths.h"

namespace fs = std::filesystem;
using zeva::platform::IniFile;
using zeva::platform::NativePath;

namespace {

constexpr char kSettingsFile[] = "Config\\ZEVA-MOLT.ini";
constexpr char kAppSection[] = "ZEVA-MOLT";
constexpr char kServerSection[] = "SERVER";
constexpr char kStringSection[] = "STRING";
constexpr char kLabelPrefix[] = "STRING_";

// A text setting fills a 260-byte buffer: at most 259 bytes, never cut inside a character.
constexpr size_t kMaxText = 259;
// The label section is read into a 5000-byte buffer of zero-terminated lines ended by one more
// zero; lines that do not fit are not seen.
constexpr size_t kSectionBuffer = 5000;

std::string CutText(std::string s) {
    if (s.size() <= kMaxText)
        return s;
    size_t n = kMaxText;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    s.resize(n);
    return s;
}

// The settings file at `text`, read; nullopt when it is missing or cannot be used (no regular
// file, too large, unreadable, a link out of its folder: told once in the log), which makes the
// next place count.
std::optional<IniFile> ReadSettingsFile(const std::string& text) {
    std::optional<fs::path> p = zeva::platform::SettingsFilePath(text);
    if (!p)
        return std::nullopt;
    return IniFile::Load(*p);
}

int ReadPort(const IniFile& ini, const char* key) {
    int port = ini.GetInt(kServerSection, key, 80);
    return (port >= 1 && port <= 65535) ? port : 80;
}

std::mutex g_instanceLock;
CAppSettings* g_instance = nullptr;

}  // namespace

CAppSettings* CAppSettings::GetInstance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_instance) {
        CAppSettings* s = new CAppSettings();
        if (s->Load() != 0) {
            // Keep nothing half-made: a later call looks for the file again.
            delete s;
            return nullptr;
        }
        g_instance = s;
    }
    return g_instance;
}

void CAppSettings::DestroyInstance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}

int CAppSettings::Load() {
    std::string path = CUtil::GetAppDataFolder() + kSettingsFile;
    std::optional<IniFile> read = ReadSettingsFile(path);
    if (!read) {
        path = CUtil::GetModuleFolder() + kSettingsFile;
        read = ReadSettingsFile(path);
        if (!read)
            return 2;
    }
    m_settingsPath = path;
    const IniFile& ini = *read;
    auto text = [&](const char* section, const char* key) {
        return CutText(ini.GetString(section, key, ""));
    };
    auto flag = [&](const char* key, const char* def) {
        return CutText(ini.GetString(kAppSection, key, def)) == "true";
    };

    m_autoRun = flag("AutoRun", "true");
    m_autoUpdate = flag("AutoUpdate", "true");
    INTERFACEIP = text(kServerSection, "INTERFACEIP");
    INTERFACEPORT = ReadPort(ini, "INTERFACEPORT");
    PLATFORMIP = text(kServerSection, "PLATFORMIP");
    PLATFORMPORT = ReadPort(ini, "PLATFORMPORT");
    m_socketServer = flag("SocketServer", "true");
    m_projectID = text(kAppSection, "ProjectID");
    m_trustedWeb = text(kAppSection, "TrustedWeb");
    m_delayIP = text(kServerSection, "DELAYIP");
    m_delayPort = text(kServerSection, "DELAYPORT");
    m_enableDelayDays = text(kAppSection, "EnableDelayDays");
    m_autoDelay = flag("AutoDelay", "true");
    m_sealCheck = flag("SealCheck", "false");

    size_t used = 1;  // the closing zero of the list
    for (const std::string& line : ini.GetSection(kStringSection)) {
        used += line.size() + 1;
        if (used > kSectionBuffer)
            break;
        if (line.compare(0, sizeof(kLabelPrefix) - 1, kLabelPrefix) != 0)
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;                                               // a label needs a value part
        m_labels.emplace(line.substr(0, eq), line.substr(eq + 1));  // the first of a key stays
    }
    return 0;
}

std::string CAppSettings::GetInterfaceUrl() const {
    return "http://" + INTERFACEIP + ":" + std::to_string(INTERFACEPORT) + "/";
}

int CAppSettings::DelayDaysFromText(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value >= limit) {
            value = limit;
            break;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

std::string CAppSettings::GetString(const std::string& key) const {
    auto it = m_labels.find(key);
    return it == m_labels.end() ? std::string() : it->second;
}

bool CAppSettings::WriteFlag(const char* key, bool on) {
    std::optional<fs::path> native = m_settingsPath.empty() ? std::nullopt : NativePath(m_settingsPath);
    return native && zeva::platform::WriteIniString(*native, kAppSection, key, on ? "true" : "false");
}

bool CAppSettings::SetAutoRun(bool on) {
    bool ok = WriteFlag("AutoRun", on);
    m_autoRun = on;
    return ok;
}

bool CAppSettings::SetAutoUpdate(bool on) {
    bool ok = WriteFlag("AutoUpdate", on);
    m_autoUpdate = on;
    return ok;
}
