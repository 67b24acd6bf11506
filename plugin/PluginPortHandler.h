// The intake's request handler made of the two dispatchers: one for the plain port and one for the
// TLS port, which share their session tables. Each answer is written header first, then body.
#pragma once

#include "plugin/PluginDispatcher.h"
#include "plugin/PluginListener.h"

class CPluginPortHandler : public IPluginRequestHandler {
public:
    CPluginPortHandler(CPluginDispatcher& plain, CPluginDispatcher& tls) : m_plain(plain), m_tls(tls) {}

    void HandleRequest(int socket, const char* text, const char* version, CPluginAnswerSink& out) override;
    void HandleRequestSSL(SSL* ssl, const char* text, const char* version, CPluginAnswerSink& out) override;

private:
    CPluginDispatcher& m_plain;
    CPluginDispatcher& m_tls;
};
