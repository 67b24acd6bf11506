// The service tiles of the business pages and the right-hand area, and what a click on one does.
#pragma once

#include <string>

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

// The icon file of a service code, as a native path; empty when the code cannot name a file.
std::string ServiceIconFile(const std::string& code);

// What a tile click does: queues the report to the platform server (never waited for), starts the
// local tool of a recommended application marked as one (a failure is told with a message box
// owned by `owner`), and opens SERVICEURL in the browser when ISNEEDCLIENT asks for it.
void OpenService(CAppContext& context, const ServiceInfo& service, bool recommended,
                 zeva::platform::HWND owner);
