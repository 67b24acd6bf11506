// Socket events as window messages.
//
// A selected socket reports its events to a window as one message number with the socket in
// wParam and, in lParam, the event in the low word and the error in the high word:
// accept 8, read 1, write 2, close 32. Read and accept are reported again only after the
// previous report was handled (the handler is expected to read or accept). A socket must be
// closed with CloseSocket: it cancels the selection and drops events still queued for it, so a
// new socket that reuses the descriptor never sees them.
#pragma once

#include "platform/window/Message.h"

namespace zeva::platform {

constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CLOSE = 0x20;

constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;

constexpr unsigned WSAGETSELECTEVENT(LPARAM l) {
    return LOWORD(static_cast<std::uintptr_t>(l));
}
constexpr unsigned WSAGETSELECTERROR(LPARAM l) {
    return HIWORD(static_cast<std::uintptr_t>(l));
}

// Selects `events` of socket `fd` for `hwnd` (call on the window's thread). The socket is put in
// non-blocking mode, unless the caller says it made it so (`nonBlocking`, as an accept can).
// events 0 cancels the selection. Returns 0, or -1 for a bad window or socket.
int WSAAsyncSelect(int fd, HWND hwnd, UINT msg, long events, bool nonBlocking = false);
// Cancels any selection of `fd`, drops its queued events and closes it.
int CloseSocket(int fd);

}  // namespace zeva::platform
