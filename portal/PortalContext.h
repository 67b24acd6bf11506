// CPortalContext: what the platform workers, the connection states and the start-up check need of
// the program's shared state. The platform client declares it; the shell's shared context
// (CAppContext) implements it, so nothing here knows the layers above.
//
// Every member may be called from any worker thread unless it says otherwise; the context is made
// before the first worker starts and outlives them all.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/window/Message.h"

class CChannelList;
class CConnectSequence;
class CHttpGetChannelList;
class CHttpGetMsg;
class CHttpGetPage;
class CHttpHeartBeat;
class CHttpLogin;
struct ChannelInfo;

class CPortalContext {
public:
    virtual ~CPortalContext() = default;

    // The main window the workers report to; 0 while there is none.
    virtual zeva::platform::HWND MainWnd() const = 0;

    // The session cookie of the last log-in ("" after a log-out).
    virtual std::string GetSessionCookie() = 0;
    virtual void SetSessionCookie(const std::string& cookie) = 0;
    // Held by every log-in request, so the poller's re-login never overlaps the log-in worker.
    virtual std::mutex& LoginLock() = 0;
    // The log-in worker got an answer from the server.
    virtual void SetLoginAnswered() = 0;
    // How long the connect sequence waits for the log-in.
    virtual std::uint32_t LoginWaitMs() const = 0;

    // Probes the platform server (up to a few seconds of HTTP; never on the UI thread).
    virtual bool IsServerOnline() = 0;
    // The last reachability the program acted on.
    virtual bool IsConnected() const = 0;
    virtual void SetConnected(bool connected) = 0;
    // Makes connection state `index` current (0 initial, 1 disconnected, 2 connected).
    virtual void ChangeState(int index) = 0;

    // The channel list; the recommended-applications channel is guarded by its lock as well.
    virtual CChannelList& Channels() = 0;
    virtual ChannelInfo& RecommendChannel() = 0;

    // The workers the connect sequence and the heartbeat start.
    virtual CHttpLogin& LoginWorker() = 0;
    virtual CHttpGetChannelList& ChannelListWorker() = 0;
    virtual CHttpGetPage& NoticePageWorker() = 0;
    virtual CHttpGetMsg& EventMsgWorker() = 0;
    virtual CHttpHeartBeat& HeartBeat() = 0;
    // The connect sequence the two net states share (UI thread only).
    virtual CConnectSequence& ConnectSequence() = 0;

    // Removes the expired plug-in sessions (the event poller calls it after every pass).
    virtual void PurgeSessions() = 0;
};
