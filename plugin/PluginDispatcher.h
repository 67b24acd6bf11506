// The request dispatcher of the plug-in service: from the JSON text of one request to the bytes
// of its one HTTP answer. One object serves one port; the plain and the TLS port share the
// session tables and differ only in the IDs the TLS port does not serve (62, 216, 219).
// Runs on the UI thread, one request at a time; it writes nothing to the log.
#pragma once

#include <json/reader.h>

#include <string>
#include <string_view>

#include "platform/com/Com.h"
#include "plugin/PluginSessions.h"

enum class PluginPort { Plain, Tls };

// The answer as the listener writes it: the header, then the body (UTF-8 JSON).
struct PluginAnswer {
    std::string header;
    std::string body;
    std::string Bytes() const { return header + body; }
};

class CPluginDispatcher {
public:
    using ObjectRef = CPluginSessions::ObjectRef;

    CPluginDispatcher(PluginPort port, CPluginSessions& sessions);

    // The main window's certificate control; null when its creation failed (IDs 1 to 61 then
    // get the failure answer).
    void SetCertControl(ObjectRef control) { m_serviceObject = std::move(control); }
    void SetVardexClass(const zeva::platform::com::CLSID& clsid) { m_clsidVardex = clsid; }
    void SetAuxClass(const zeva::platform::com::CLSID& clsid) { m_clsidAux = clsid; }

    // `text`: the request from two bytes before "ZEVAFunctionID" on, in the program's code page
    // (it ends at its first zero byte); `version`: the protocol text of the status line.
    // `origin`: the page that asks (its "Origin" header; empty: none), whose sessions are counted
    // together.
    PluginAnswer HandleRequest(std::string_view text, std::string_view version, std::string_view origin = {});

private:
    PluginPort m_port;
    CPluginSessions& m_sessions;
    ObjectRef m_serviceObject;
    zeva::platform::com::CLSID m_clsidVardex;
    zeva::platform::com::CLSID m_clsidAux;
    Json::Reader m_reader;  // kept: its buffers serve every request
};
