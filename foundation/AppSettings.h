// The program's settings, read once from "Config\ZEVA-MOLT.ini".
#pragma once

#include <atomic>
#include <map>
#include <string>

class CAppSettings {
public:
    // The process's settings object, made and loaded by the first call; null when no settings file
    // was found (a later call then tries again).
    static CAppSettings* GetInstance();
    // Deletes the object; the next GetInstance makes and loads a new one.
    static void DestroyInstance();

    // Finds and reads the settings file: the copy under the roaming application-data folder wins
    // over the one beside the program. 0 on success, 2 when neither exists.
    int Load();

    // Flags: on only when the value is exactly "true". The setters may change AutoRun and
    // AutoUpdate on the UI thread while other threads read them, hence atomics.
    const std::atomic<bool>& GetAutoRun() const { return m_autoRun; }
    const std::atomic<bool>& GetAutoUpdate() const { return m_autoUpdate; }
    const std::atomic<bool>& GetSocketServer() const { return m_socketServer; }
    const std::atomic<bool>& GetAutoDelay() const { return m_autoDelay; }
    const std::atomic<bool>& GetSealCheck() const { return m_sealCheck; }

    std::string GetProjectID() const { return m_projectID; }
    std::string GetDelayIP() const { return m_delayIP; }
    std::string GetDelayPort() const { return m_delayPort; }
    std::string GetEnableDelayDays() const { return m_enableDelayDays; }
    // EnableDelayDays as a number of days (DelayDaysFromText).
    int GetEnableDelayDaysNumber() const { return DelayDaysFromText(m_enableDelayDays); }
    // A day count as every reader of EnableDelayDays takes it: optional leading blanks and sign,
    // then the decimal digits up to the first other character; 0 for an empty or non-numeric
    // text; values beyond the int range saturate.
    static int DelayDaysFromText(const std::string& text);
    std::string GetTrustedWeb() const { return m_trustedWeb; }

    // "http://" INTERFACEIP ":" INTERFACEPORT "/".
    std::string GetInterfaceUrl() const;

    // The "STRING" section's label under the key (compared exactly); "" when there is none.
    std::string GetString(const std::string& key) const;

    // Write "true"/"false" into the settings file that was loaded, then set the flag whatever the
    // write gave; return whether the write succeeded.
    [[nodiscard]] bool SetAutoRun(bool on);
    [[nodiscard]] bool SetAutoUpdate(bool on);

    // The settings file that was loaded, as a program path text ("" before a successful load).

    // Read directly by the platform requests; never written after the load. A port outside
    // 1..65535 reads as 80.
    std::string INTERFACEIP;
    int INTERFACEPORT = 80;
    std::string PLATFORMIP;
    int PLATFORMPORT = 80;

private:
    CAppSettings() = default;
    CAppSettings(const CAppSettings&) = delete;
    CAppSettings& operator=(const CAppSettings&) = delete;

    [[nodiscard]] bool WriteFlag(const char* key, bool on);

    std::atomic<bool> m_autoRun{true};
    std::atomic<bool> m_autoUpdate{true};
    std::atomic<bool> m_socketServer{false};
    std::string m_projectID;
    std::string m_delayIP;
    std::string m_delayPort;
    std::atomic<bool> m_autoDelay{false};
    std::map<std::string, std::string> m_labels;
    std::string m_settingsPath;
    std::string m_trustedWeb;
    std::string m_enableDelayDays;
    std::atomic<bool> m_sealCheck{false};
};
