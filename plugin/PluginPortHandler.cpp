/*
 * Hands a request from either port to that port's dispatcher and writes the answer to the sink;
 * the two entry points differ only in the dispatcher they pick.
 */
#include "plugin/PluginPortHandler.h"

namespace {

// A null text or version reaches the dispatcher as an empty string.
void Answer(CPluginDispatcher& dispatcher, const char* text, const char* version, CPluginAnswerSink& out) {
    PluginAnswer answer =
        dispatcher.HandleRequest(text ? text : "", version ? version : "", out.RequestOrigin());
    out.Write(answer.header.data(), answer.header.size());
    out.Write(answer.body.data(), answer.body.size());
}

}  // namespace

void CPluginPortHandler::HandleRequest(int, const char* text, const char* version, CPluginAnswerSink& out) {
    Answer(m_plain, text, version, out);
}

void CPluginPortHandler::HandleRequestSSL(SSL*, const char* text, const char* version,
                                          CPluginAnswerSink& out) {
    Answer(m_tls, text, version, out);
}
