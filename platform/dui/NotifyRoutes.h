// A window's handling of its controls' notifications as one table: each row names the event
// type, the sender's control name (empty: any sender) and what to do.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dui/UIControls.h"

namespace zeva::platform::dui {

struct NotifyRoute {
    std::string type;    // "click", "itemselect", ...
    std::string sender;  // the control's name; empty for every sender
    std::function<void(TNotifyUI& msg)> handle;
};
using NotifyRoutes = std::vector<NotifyRoute>;

// Runs the first row that matches the notification; false when none does.
inline bool RouteNotify(const NotifyRoutes& routes, TNotifyUI& msg) {
    for (const NotifyRoute& route : routes) {
        if (route.type != msg.sType)
            continue;
        if (!route.sender.empty() && (!msg.pSender || msg.pSender->GetName() != route.sender))
            continue;
        route.handle(msg);
        return true;
    }
    return false;
}

}  // namespace zeva::platform::dui
