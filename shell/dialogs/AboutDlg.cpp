/*
 * Writes the version into the skin's text control and routes the two buttons, which both end the
 * window: result 2 for close, 1 for OK.
 */
#include "shell/dialogs/AboutDlg.h"

#include "shell/AppContext.h"

using namespace zeva::platform::dui;

CAboutDlg::CAboutDlg(CAppContext& context)
    : m_context(context),
      m_routes{{"click", "btn_close", [this](TNotifyUI&) { Close(2); }},
               {"click", "btn_ok", [this](TNotifyUI&) { Close(1); }}} {}

void CAboutDlg::InitWindow() {
    if (CControlUI* version = m_PaintManager.FindControl("txt_version"))
        version->SetText("版本 V" + m_context.Version());
}

void CAboutDlg::Notify(TNotifyUI& msg) {
    RouteNotify(m_routes, msg);
}
