/*
 * Runs the start-up check on a worker thread: probes the server, compares its version list with
 * the versions in the registry, and either hands over to the updater and ends the process or sets
 * the first connection state. The list goes from GetServerVersion to HasNewerVersion, which makes
 * a CSoftVersion of each entry and asks IsNewer. Without a hand-over, Run sets the state first,
 * then starts the heartbeat and notifies the owner window, because the window's handler acts on
 * the state that is current by then.
 */
#include "portal/InitThread.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "foundation/AppSettings.h"
#include "foundation/Constants.h"
#include "foundation/HttpClient.h"
#include "foundation/Util.h"
#include "platform/codepage/CodePage.h"
#include "platform/paths/Paths.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/window/Services.h"
#include "portal/PortalContext.h"
#include "portal/PortalMessages.h"
#include "portal/States.h"

using namespace zeva::platform;

namespace {

constexpr size_t kMaxKeyPath = 259;
constexpr size_t kVersionBuffer = 32;

// Field i of the entry; where the "&" run out, the field and every later one take the rest.
void SplitEntry(const std::string& entry, std::string* fields[4]) {
    std::string rest = entry;
    for (int i = 0; i < 4; ++i) {
        // The fourth field is never split, so "app&text&1.2&a&b" leaves "a&b" in it.
        size_t amp = i < 3 ? rest.find('&') : std::string::npos;
        if (amp == std::string::npos) {
            // For "app&1.2" the first field is "app" and the other three are all "1.2", so the
            // version field is still filled.
            for (int j = i; j < 4; ++j)
                *fields[j] = rest;
            return;
        }
        *fields[i] = rest.substr(0, amp);
        rest = rest.substr(amp + 1);
    }
}

// Reads "Version" as a text of at most 32 bytes with its zero; nullopt when missing or too long.
std::optional<std::string> ReadVersionValue(const Registry& reg, const std::string& key) {
    char buffer[kVersionBuffer] = {0};
    uint32_t size = sizeof(buffer);
    if (reg.ReadValue(RegRoot::LocalMachine, key, "Version", buffer, size) != RegStatus::Ok)
        return std::nullopt;
    // strnlen stops at the first zero or at the end of the buffer, so a value stored without a
    // zero is not read past its 32 bytes.
    return std::string(buffer, strnlen(buffer, sizeof(buffer)));
}

}  // namespace

CSoftVersion::CSoftVersion(const std::string& entry) {
    std::string* fields[4] = {&m_appKey, &m_text, &m_version, &m_rest};
    SplitEntry(entry, fields);
}

// Parts that are missing or do not start with a number become 0, and anything after the fourth is
// ignored: "1.2" gives 1, 2, 0, 0 and "1.2b.3" gives 1, 2, 3, 0.
void CSoftVersion::ParseVersion(const std::string& text, int parts[4]) {
    for (int i = 0; i < 4; ++i)
        parts[i] = 0;
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        errno = 0;
        long value = std::strtol(part.c_str(), nullptr, 10);
        // strtol stops at the limits of long, which may be wider than int; without the clamp a
        // huge part could turn negative in the cast and compare as old.
        if (value > INT_MAX)
            value = INT_MAX;
        if (value < INT_MIN)
            value = INT_MIN;
        parts[i] = static_cast<int>(value);
        if (dot == std::string::npos)
            return;
        start = dot + 1;
    }
}

// For the program's own key this also writes: a "Version" that differs from BUILTIN_VERSION or
// cannot be read is replaced, so IsNewer then compares the offer with the running build.
std::string CSoftVersion::GetInstalledVersion() const {
    // Only a plain key name directly under the program's prefix: never a nested or empty one.
    if (m_appKey.empty() || m_appKey.find_first_of("\\/") != std::string::npos)
        return {};
    std::string key = std::string(REG_APP_KEY) + m_appKey;
    if (key.size() > kMaxKeyPath)
        return {};
    Registry reg;
    if (!reg.KeyExists(RegRoot::LocalMachine, key))
        return {};
    std::optional<std::string> read = ReadVersionValue(reg, key);
    if (read && *read == BUILTIN_VERSION)
        return *read;
    // Another application's key is only read; the program's own gets its version rewritten.
    if (!EqualsNoCase(m_appKey, APP_NAME))
        return read.value_or(std::string());
    if (reg.SetValue(RegRoot::LocalMachine, key, "Version", RegValue::String(BUILTIN_VERSION))) {
        // Read back so that the result is what the registry really holds; if the write or this
        // read fails, the earlier value is returned.
        std::optional<std::string> again = ReadVersionValue(reg, key);
        if (again)
            return *again;
    }
    return read.value_or(std::string());
}

bool CSoftVersion::IsNewer() const {
    std::string installed = GetInstalledVersion();
    // An application that is not installed, or whose version is unknown, never calls for an
    // update.
    if (installed.empty())
        return false;
    int offered[4] = {0, 0, 0, 0};
    int have[4] = {0, 0, 0, 0};
    ParseVersion(m_version, offered);
    ParseVersion(installed, have);
    for (int i = 0; i < 4; ++i)
        if (offered[i] != have[i])
            return offered[i] > have[i];
    return false;
}

bool CInitThread::Start(HWND owner) {
    // A pass under way keeps the owner it was started with. The result is true in that case too,
    // so it does not tell whether a new pass began.
    if (!IsRunning())
        m_owner.store(owner);
    CThread::Start();
    return true;
}

// Returns "" for missing settings or a failed request, and Run then skips the version check. The
// request goes out in GBK and the reply is converted from it to UTF-8.
std::string CInitThread::GetServerVersion() {
    CAppSettings* settings = CAppSettings::GetInstance();
    if (!settings)
        return {};
    std::string url = settings->GetInterfaceUrl();
    // One "/" between the port and the path.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    url += URL_GET_VERSION;
    std::string body = "projectid=" + settings->GetProjectID();
    std::string reply;
    CHttpClient client;
    if (!client.Post(url, Utf8ToGbk(body), reply, 3))
        return {};
    return GbkToUtf8(reply);
}

bool CInitThread::HasNewerVersion(const std::string& list) {
    std::string text = list;
    size_t last = text.rfind("$$");
    // Whatever follows the last "$$" is dropped, such as a line break after "A$$B$$". A text
    // without any "$$" counts as a single entry.
    if (last != std::string::npos)
        text.erase(last);
    text += "$$";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("$$", start);
        if (end == std::string::npos)
            break;
        if (CSoftVersion(text.substr(start, end - start)).IsNewer())
            return true;
        start = end + 2;
    }
    return false;
}

bool CInitThread::LaunchUpdater(const std::string& parameter) {
    std::string path = CUtil::GetModuleFolder() + UPDATER_EXE;
    // The updater's file is the one the program table gives for that name.
    std::optional<std::filesystem::path> native = ResolveProgram(UPDATER_EXE);
    std::error_code ec;
    // With the error_code overload a file that cannot be examined counts as missing instead of
    // throwing on this thread.
    if (!native || !std::filesystem::exists(*native, ec)) {
        MessageBox(0, "升级程序文件不存在，请检查！", "错误", MB_OK | MB_ICONERROR);
        return false;
    }
    // From major version 6 on, "runas" asks the user for elevated rights.
    const char* verb = CUtil::GetOSMajorVersion() < 6 ? "open" : "runas";
    return ShellStart(path, parameter, verb);
}

int CInitThread::Run() {
    CPortalContext* ctx = m_pContext;
    HWND owner = m_owner.load();
    bool reachable = ctx->IsServerOnline();
    ctx->SetConnected(reachable);
    if (reachable) {
        std::string list = GetServerVersion();
        if (!list.empty() && HasNewerVersion(list)) {
            bool go = false;
            CAppSettings* settings = CAppSettings::GetInstance();
            // Automatic update skips the question; without settings the user is asked.
            if (settings && settings->GetAutoUpdate().load())
                go = true;
            else
                go = MessageBox(owner, "服务器端有新版本软件, 现在是否进行升级?\t", APP_NAME,
                                MB_YESNO | MB_ICONINFORMATION) == IDYES;
            // A refusal or a failed launch falls through to the normal start.
            if (go && LaunchUpdater("run")) {
                if (m_exitProcess) {
                    m_exitProcess(0);
                    return 0;
                }
                // Ends the process without static destructors or atexit handlers, which would
                // otherwise run on this worker while other threads may still use those objects.
                std::_Exit(0);
            }
        }
        ctx->ChangeState(2);
    } else {
        ctx->ChangeState(1);
    }
    // Started in both cases, so that a server that is unreachable now is noticed when it comes
    // back.
    ctx->HeartBeat().Start(owner);
    if (owner)
        SendMessage(owner, WM_NET_STATE_CHANGED, 0, 0);
    return 0;
}
