// The service tiles of the business pages and the right-hand area, and what a click on one does.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/dui/UIControls.h"
#include "platform/window/Message.h"
#include "portal/Channels.h"

class CAppContext;

// Sizes of one kind of tile: the square's side and the icon's place in it.
struct TileLook {
    int side;
    zeva::platform::dui::TImageInfo iconPlace;  // file left empty
};
inline const TileLook kBusinessTile{90, {"", 20, 10, 70, 60}};
inline const TileLook kRecommendTile{80, {"", 15, 5, 65, 55}};

// The text shown when a local tool cannot be started.
inline constexpr char LOCAL_TOOL_FAILED[] = "打开排错工具失败，请检查是否未安装";
// SERVICEDESC of a recommended application that is a local tool.
inline constexpr char SERVICE_DESC_LOCAL_TOOL[] = "WINEXEC";

// A tile for `service`: named by its code, captioned by its name, its description as tool tip,
// its icon from the image folder (none when the code cannot name a file there).
zeva::platform::dui::CButtonUI* MakeServiceTile(const ServiceInfo& service, const TileLook& look);

// Fills a tile layout with the tiles of a service list a batch at a time, each batch a turn of the
// event loop: the UI thread also answers the plug-in service and must never be held for long. At
// most kMaxServiceTiles tiles are made; the rest of a longer list is left out and logged once.
class CTileFiller {
public:
    // `what` names the list in the log line.
    CTileFiller(const TileLook& look, const char* what);
    ~CTileFiller();  // a fill still running stops
    CTileFiller(const CTileFiller&) = delete;
    CTileFiller& operator=(const CTileFiller&) = delete;

    // Empties the layout and fills it from `services` in list order: the first batch at once, the
    // others on the following turns of the loop. A fill still running is dropped first.
    void Fill(zeva::platform::dui::CTileLayoutUI* layout, const std::vector<ServiceInfo>& services);
    // Drops a fill still running and empties the layout (null: only drops).
    void Clear(zeva::platform::dui::CTileLayoutUI* layout);

    // A batch of tiles takes a few milliseconds, far under the 50 ms the UI may be held at a time.
    static constexpr size_t kTilesPerTurn = 20;

private:
    void Step();

    const TileLook& m_look;
    const char* m_what;
    zeva::platform::dui::CTileLayoutUI* m_layout = nullptr;
    QPointer<QWidget> m_layoutWidget;  // the layout is gone when its widget is
    std::vector<ServiceInfo> m_services;
    size_t m_next = 0;
    // The context of the queued batches: replacing or deleting it drops them.
    std::unique_ptr<QObject> m_turns;
};

// Puts a tile layout into a vertical scroll area in the place the skin gives it, so that tiles of
// a list longer than a few rows keep their size and scroll instead of being squeezed together.
// Nothing happens for a layout without a parent layout, or one already scrolled.
void ScrollTiles(zeva::platform::dui::CTileLayoutUI* layout);

// The icon file of a service code, as a native path; empty when the code cannot name a file.
std::string ServiceIconFile(const std::string& code);

// What a tile click does: queues the report to the platform server (never waited for), starts the
// local tool of a recommended application marked as one (a failure is told with a message box
// owned by `owner`), and opens SERVICEURL in the browser when ISNEEDCLIENT asks for it.
void OpenService(CAppContext& context, const ServiceInfo& service, bool recommended,
                 zeva::platform::HWND owner);
