// The start-up check: reachability, version check with the hand-over to the updater, the first
// connection state, the heartbeat and the first WM_NET_STATE_CHANGED.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "foundation/Thread.h"
#include "platform/window/Message.h"

class CPortalContext;
using zeva::platform::HWND;

// One entry of the server's version list: application key & text & version & rest.
class CSoftVersion {
public:
    explicit CSoftVersion(const std::string& entry);
    virtual ~CSoftVersion() = default;

    bool IsNewer() const;
    // The installed version of the entry's application from the registry; "" when unknown.
    std::string GetInstalledVersion() const;
    static void ParseVersion(const std::string& text, int parts[4]);

    std::string m_appKey;
    std::string m_text;
    std::string m_version;
    std::string m_rest;
};

class CInitThread : public CThread {
public:
    explicit CInitThread(CPortalContext* context) : m_pContext(context) {}
    ~CInitThread() override { StopAndWait(); }

    bool Start(HWND owner);
    static std::string GetServerVersion();
    static bool HasNewerVersion(const std::string& list);
    bool LaunchUpdater(const std::string& parameter);

    // Ends the process when the updater has started; tests put a recorder in its place.
    std::function<void(int)> m_exitProcess;

protected:
    int Run() override;

    CPortalContext* m_pContext;
    std::atomic<HWND> m_owner{0};
};
