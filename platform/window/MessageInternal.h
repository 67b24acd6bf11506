// Shared by the parts of the window layer: a posted message with a validity check and a hook
// that runs after delivery (socket events use both).
#pragma once

#include <functional>
#include <memory>

#include "platform/window/Message.h"

class QObject;

namespace zeva::platform::detail {

struct PostOptions {
    std::shared_ptr<void> payload;        // kept alive until the handler returned
    std::function<bool()> stillValid;     // checked on the window's thread before delivery
    std::function<void()> afterDelivery;  // runs on the window's thread after the handler
};

bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PostOptions options);
// On the window's own thread, outside any message handler and with nothing queued ahead of it, the
// message is handled at once (its post would be delivered next anyway, without a trip through the
// loop); otherwise it is posted.
bool DeliverOrPost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PostOptions options);
// The QObject that lives on the window's thread (parent for its timers and notifiers).
QObject* ThreadObject(HWND hwnd);
// Runs `fn` for every live window (on the caller's thread; fn must only post).
void ForEachWindow(const std::function<void(HWND)>& fn);

}  // namespace zeva::platform::detail
