#include "shell/pages/DuiPage.h"

#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

using namespace zeva::platform;
using namespace zeva::platform::dui;

void CDuiPage::Attach(QWidget* host, HWND mainWnd) {
    m_mainWnd = mainWnd;
    Create(0, GetWindowClassName(), UI_WNDSTYLE_CHILD, 0);
    QWidget* w = GetWidget();
    if (!w || !host)
        return;
    if (!host->layout()) {
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // The host may go before the page (it belongs to the main window's widgets); the page must
    // not delete its window a second time then.
    QObject::connect(w, &QObject::destroyed, w, [this] { m_widget = nullptr; });
    w->setParent(host);
    host->layout()->addWidget(w);
    w->show();
}
