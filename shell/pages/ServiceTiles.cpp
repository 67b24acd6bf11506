/*
 * Builds service tiles, fills layouts with them in batches and carries out a tile's click.
 * CTileFiller copies the services it will show, then Step adds one batch and queues itself until
 * the copy is used up. The position, the copy and the timer context live in the filler between
 * turns, and Clear resets them together. ScrollTiles is separate: it rearranges the widgets around
 * a layout once, before or after any filling.
 */
#include "shell/pages/ServiceTiles.h"

#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <optional>

#include "foundation/Constants.h"
#include "foundation/Logger.h"
#include "foundation/Util.h"
#include "platform/paths/Paths.h"
#include "platform/window/Services.h"
#include "portal/Workers.h"
#include "shell/AppContext.h"
#include "shell/pages/LocalTools.h"

using namespace zeva::platform;
using namespace zeva::platform::dui;

std::string ServiceIconFile(const std::string& code) {
    // The same rule the service-list request names its downloads by: a code that could leave the
    // image folder or name something else there gives no icon.
    std::string name = CServiceListWorker::IconFileName(code, "icon.png");
    if (name.empty())
        return {};
    std::optional<fs::path> native = NativePath(CUtil::GetImageFolder() + name);
    return native ? native->string() : std::string();
}

CButtonUI* MakeServiceTile(const ServiceInfo& service, const TileLook& look) {
    auto* tile = new CButtonUI;
    // The look is shared by all tiles of its kind, so the icon file goes into a copy.
    TImageInfo icon = look.iconPlace;
    icon.file = ServiceIconFile(service.SERVICECODE);
    tile->SetForeImage(icon);
    TImageInfo hover{"", 0, 0, look.side, look.side};
    if (std::optional<fs::path> native = NativePath(CUtil::GetModuleFolder() + "skin\\default\\hover.png"))
        hover.file = native->string();
    tile->SetHotImage(hover);
    tile->SetText(service.SERVICENAME);
    tile->SetAttribute("align", "bottom");
    tile->SetAttribute("textpadding", "0,0,0,6");
    tile->SetAttribute("endellipsis", "true");
    tile->SetTextColor(0xFF000000);
    tile->SetFixedWidth(look.side);
    tile->SetFixedHeight(look.side);
    // The click handler looks the service up by this name, so it must stay the service code.
    tile->SetName(service.SERVICECODE);
    tile->SetToolTip(service.SERVICEDESC);
    return tile;
}

void ScrollTiles(CTileLayoutUI* layout) {
    QWidget* tiles = layout ? layout->Widget() : nullptr;
    QWidget* parent = tiles ? tiles->parentWidget() : nullptr;
    // QScrollArea puts its widget inside a viewport, so for a layout already scrolled the parent
    // is the viewport and the grandparent the scroll area. This makes a second call harmless.
    if (!parent || !parent->layout() || qobject_cast<QScrollArea*>(parent->parentWidget()))
        return;
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // The layout hands back the item that held the tiles; it is ours to delete.
    QLayoutItem* replaced = parent->layout()->replaceWidget(tiles, scroll);
    // Null means the parent's layout does not hold the tiles; the new scroll area would otherwise
    // stay behind as a stray child.
    if (!replaced) {
        delete scroll;
        return;
    }
    delete replaced;
    scroll->setWidget(tiles);
    // A slim bar: the right-hand area's three columns of tiles and the bar share its width.
    scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 8px; margin: 0; background: transparent; }"
        "QScrollBar::handle:vertical { background: #A9BCD3; border-radius: 4px; min-height: 24px; }"
        "QScrollBar::handle:vertical:hover { background: #7F99B8; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    // The page's own background shows through, as it did behind the tiles before.
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // Must follow setWidget, which turns the widget's background filling on.
    tiles->setAutoFillBackground(false);
}

// Both arguments are kept by reference or pointer, not copied, so they must outlive the filler.
CTileFiller::CTileFiller(const TileLook& look, const char* what) : m_look(look), m_what(what) {}

CTileFiller::~CTileFiller() = default;

void CTileFiller::Clear(CTileLayoutUI* layout) {
    // Dropped first, so that no queued Step can run on the state cleared below.
    m_turns.reset();
    m_services.clear();
    m_next = 0;
    m_layout = nullptr;
    m_layoutWidget = nullptr;
    if (layout)
        layout->RemoveAll();
}

void CTileFiller::Fill(CTileLayoutUI* layout, const std::vector<ServiceInfo>& services) {
    Clear(layout);
    if (!layout)
        return;
    size_t shown = services.size();
    if (shown > kMaxServiceTiles) {
        CLogger::GetInstance()->Warning("%s: %zu services listed; the first %zu are shown, the rest left out",
                                        m_what, shown, kMaxServiceTiles);
        shown = kMaxServiceTiles;
    }
    m_layout = layout;
    m_layoutWidget = layout->Widget();
    m_services.assign(services.begin(), services.begin() + static_cast<std::ptrdiff_t>(shown));
    // Must exist before Step, which uses it as the context of its timer.
    m_turns = std::make_unique<QObject>();
    Step();
}

void CTileFiller::Step() {
    // The widget can be destroyed between two turns; m_layout would then dangle, so it is not
    // touched and null is passed to Clear.
    if (!m_layout || !m_layoutWidget) {
        Clear(nullptr);
        return;
    }
    // With 45 services the turns end at 20, 40 and 45; the last one queues nothing and frees the
    // copy.
    const size_t end = std::min(m_services.size(), m_next + kTilesPerTurn);
    for (; m_next < end; ++m_next)
        m_layout->Add(MakeServiceTile(m_services[m_next], m_look));
    if (m_next < m_services.size()) {
        QTimer::singleShot(0, m_turns.get(), [this] { Step(); });
    } else {
        m_services.clear();
        m_next = 0;
    }
}

void OpenService(CAppContext& context, const ServiceInfo& service, bool recommended, HWND owner) {
    context.ServiceCalls().Post(service);
    if (recommended && service.SERVICEDESC == SERVICE_DESC_LOCAL_TOOL) {
        // For a local tool SERVICEURL holds the bare file name of the program, not an address.
        if (!StartLocalTool(service.SERVICEURL))
            MessageBox(owner, LOCAL_TOOL_FAILED, APP_NAME, MB_OK);
    }
    // Through the desktop's opener, which takes http and https addresses only.
    if (service.ISNEEDCLIENT == SERVICE_TYPE_IE)
        OpenUrl(service.SERVICEURL);
}
