// The shared context with its parts open: a test sets and reads the state that the program itself
// reaches only through the context's members (cookie, connection state, channels, workers, hooks).
#pragma once

#include <functional>

#include "platform/components/Components.h"
#include "shell/AppContext.h"

// The program registers the outside components' stand-ins before it builds its context (whose
// renewal worker looks for the certificate component); so does a test's context.
struct StandInsRegistered {
    StandInsRegistered() { zeva::platform::components::RegisterStandIns(); }
};

class TestAppContext : private StandInsRegistered, public CAppContext {
public:
    // The workers stop before this part of the object goes: a poller still calling the context's
    // virtual members would otherwise race with the destruction's change of the object's type.
    ~TestAppContext() override { StopWorkers(); }

    // Runs after each sweep of the plug-in sessions, on the thread that swept.
    std::function<void()> m_afterSweep;
    void PurgeSessions() override {
        CAppContext::PurgeSessions();
        if (m_afterSweep)
            m_afterSweep();
    }

    // Runs each time a worker reads the session cookie, on the reader's thread, after the read.
    std::function<void()> m_afterCookieRead;
    std::string GetSessionCookie() override {
        std::string cookie = CAppContext::GetSessionCookie();
        if (m_afterCookieRead)
            m_afterCookieRead();
        return cookie;
    }

    using CAppContext::m_callChannel;
    using CAppContext::m_channelList;
    using CAppContext::m_connected;
    using CAppContext::m_connectSequence;
    using CAppContext::m_delayCertThread;
    using CAppContext::m_getChannelList;
    using CAppContext::m_getMsg;
    using CAppContext::m_getPage;
    using CAppContext::m_getRecommendAppList;
    using CAppContext::m_getServiceList;
    using CAppContext::m_heartBeat;
    using CAppContext::m_initThread;
    using CAppContext::m_keyTypeThread;
    using CAppContext::m_login;
    using CAppContext::m_loginAnswered;
    using CAppContext::m_loginLock;
    using CAppContext::m_loginWaitMs;
    using CAppContext::m_logout;
    using CAppContext::m_pMainWnd;
    using CAppContext::m_probe;
    using CAppContext::m_pState;
    using CAppContext::m_recommendChannel;
    using CAppContext::m_refreshProbe;
    using CAppContext::m_registerUrl;
    using CAppContext::m_sessionCookie;
    using CAppContext::m_sessions;
    using CAppContext::m_startHidden;
    using CAppContext::m_stateIndex;
    using CAppContext::m_states;
    using CAppContext::m_usbThread;
    using CAppContext::m_version;
};
