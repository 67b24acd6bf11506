// The platform request workers. Each runs one request per pass on its own thread; a Start while a
// pass runs changes nothing. Every worker belongs to one shared context (CPortalContext), which it
// reads for the settings-independent shared state: session cookie, reachable flag, channels.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window/Message.h"
#include "portal/AsyncHttp.h"
#include "portal/Channels.h"

class CPortalContext;

using zeva::platform::HWND;

// An event message for the notice pop-up: zero-terminated texts. The server's limits (15, 31, 159
// and 255 bytes) hold for the texts as they arrive, in GBK; the fields keep the UTF-8 form, which
// takes up to half as many bytes again.
struct EventMsgInfo {
    static constexpr int kIdLimit = 16;
    static constexpr int kTitleLimit = 32;
    static constexpr int kContentLimit = 160;
    static constexpr int kUrlLimit = 256;
    char id[kIdLimit * 3 / 2];
    char title[kTitleLimit * 3 / 2];
    char content[kContentLimit * 3 / 2];
    char URL[kUrlLimit * 3 / 2];
};

// Base of the workers: the context they belong to and the settings' interface server.
class CPlatformWorker : public CAsyncHTTP {
public:
    explicit CPlatformWorker(CPortalContext* context) : m_context(context) {}

public:
    // How long a call waits for a log-in under way before it reads the session cookie; an exit's
    // log-out has the rest of its stop wait left for the request.
    static constexpr uint32_t kLoginGraceMs = 2000;

protected:
    void SetInterfaceServer();  // "INTERFACEIP" / "INTERFACEPORT"
    // m_cookie = the context's session cookie. A log-in still under way (the connect sequence
    // waits for it from the event loop, so a click or the exit can come meanwhile) is let end
    // first, for at most kLoginGraceMs, so that the call names the session it brings. A call that
    // has no session to name keeps the log-in lock (returned) until it has been sent: a log-in
    // begun meanwhile would hand out a session before the server sees a call naming none. A log-in
    // that holds the lock beyond the grace is not waited for.
    [[nodiscard]] std::unique_lock<std::mutex> TakeSessionCookie();
    static std::string ProjectID();

    CPortalContext* m_context;
};

class CHttpLogin : public CPlatformWorker {
public:
    using CPlatformWorker::CPlatformWorker;
    ~CHttpLogin() override { StopAndAbort(); }
    bool Start() { return CThread::Start(); }
    bool Login();

protected:
    int Run() override;
};

class CHttpLogout : public CPlatformWorker {
public:
    using CPlatformWorker::CPlatformWorker;
    ~CHttpLogout() override { StopAndAbort(); }
    bool Start() { return CThread::Start(); }
    bool Logout();

protected:
    int Run() override;
};

class CHttpGetChannelList : public CPlatformWorker {
public:
    using CPlatformWorker::CPlatformWorker;
    ~CHttpGetChannelList() override { StopAndAbort(); }
    bool Start(HWND notify);
    bool GetChannelList();

protected:
    int Run() override;
    std::atomic<HWND> m_pNotifyWnd{0};
};

// Common part of the two service-list workers.
class CServiceListWorker : public CPlatformWorker {
public:
    using CPlatformWorker::CPlatformWorker;
    bool GetOneServiceList(const std::string& channelId);
    bool DoGetImageList(const std::string& channelId);

    // The icon file name of a service: its code and the extension of the picture address's path.
    // Empty when either is unusable as part of a file name.
    static std::string IconFileName(const std::string& code, const std::string& picUrl);

protected:
    virtual void StoreServices(const std::string& channelId, const std::string& serviceList) = 0;
    // A copy of the stored services that get tiles (the first kMaxServiceTiles), taken under the lock.
    virtual std::vector<ServiceInfo> CopyServices(const std::string& channelId) = 0;
    virtual const char* TraceFile() const = 0;
    std::atomic<HWND> m_pNotifyWnd{0};
};

class CHttpGetRecommendAppList : public CServiceListWorker {
public:
    using CServiceListWorker::CServiceListWorker;
    ~CHttpGetRecommendAppList() override { StopAndAbort(); }
    bool Start(HWND notify);
    bool GetServiceList();

protected:
    int Run() override;
    void StoreServices(const std::string& channelId, const std::string& serviceList) override;
    std::vector<ServiceInfo> CopyServices(const std::string& channelId) override;
    const char* TraceFile() const override { return "HttpGetRecommendAppList"; }
};

class CHttpGetServiceList : public CServiceListWorker {
public:
    using CServiceListWorker::CServiceListWorker;
    ~CHttpGetServiceList() override { StopAndAbort(); }
    bool Start(HWND notify, const std::string& channelId);

protected:
    int Run() override;
    void StoreServices(const std::string& channelId, const std::string& serviceList) override;
    std::vector<ServiceInfo> CopyServices(const std::string& channelId) override;
    const char* TraceFile() const override { return "HttpGetServiceList"; }
    std::string m_channelId;  // written only while no pass runs
};

// The notice page of a project on the platform server: the project id as GBK bytes, escaped.
std::string NoticePagePath(const std::string& project);

class CHttpGetPage : public CPlatformWorker {
public:
    using CPlatformWorker::CPlatformWorker;
    ~CHttpGetPage() override { StopAndAbort(); }
    bool Start(HWND notify);
    bool GetNoticePage();

protected:
    int Run() override;
    std::atomic<HWND> m_pNotifyWnd{0};
};

class CHttpCallChannel : public CPlatformWorker {
public:
    using CPlatformWorker::CPlatformWorker;
    ~CHttpCallChannel() override { StopAndAbort(); }
    bool Start(const std::string& channelId);
    bool CallChannel();

protected:
    int Run() override;
    std::string m_body;  // written only while no pass runs
};

class CHttpCallService : public CPlatformWorker {
public:
    using CPlatformWorker::CPlatformWorker;
    ~CHttpCallService() override { StopAndAbort(); }
    bool Start(const ServiceInfo& service);
    bool CallService();

protected:
    int Run() override;
    ServiceInfo m_service;  // written only while no pass runs
};

// The event-message poller. Its pass leaves the running flag set: each further pass needs
// AllowRestart (the heartbeat calls it before every start).
class CHttpGetMsg : public CPlatformWorker {
public:
    using CPlatformWorker::CPlatformWorker;
    ~CHttpGetMsg() override { StopAndAbort(); }
    bool Start(HWND notify);
    void GetEventMsg();
    void GetEventField(const char* key, int limit, char* field, size_t size) const;
    void Login();
    bool IsKnownMsgId(const std::string& id) const;
    void PurgeSessions();

    // The pause before the re-login that follows result code 1004.
    static constexpr uint32_t kReloginDelayMs = 200;

protected:
    int Run() override;
    std::atomic<HWND> m_pNotifyWnd{0};
    std::vector<std::string> m_shownIds;  // touched only by the pass
};
