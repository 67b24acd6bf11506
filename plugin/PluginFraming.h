// When the bytes received on a plug-in connection make one whole request, and which part of them
// goes to the dispatcher. Pure text rules: no sockets, no clock.
//
// A request is complete
//  - when its headers declare a Content-Length and that many body bytes follow them;
//  - when the peer has ended its sending side;
//  - at the request text limit.
// Otherwise it waits: for the rest of the headers while the text still reads as an HTTP request,
// and for a quiet time (the caller's clock) where nothing says how long it is (text that is no
// HTTP request, or headers without a Content-Length).
//
// The text handed over starts two bytes before the first "ZEVAFunctionID" (at the start when
// fewer bytes precede it) and ends at the first zero byte received.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

inline constexpr char PLUGIN_FUNCTION_KEY[] = "ZEVAFunctionID";

enum class RequestProgress {
    Waiting,    // more bytes are due: the headers, or the rest of a declared body
    QuietEnds,  // nothing says how long the request is: the next quiet time completes it
    Complete,
};

// What the bytes so far make; `limit` is the request text limit.
RequestProgress AssessRequest(std::string_view received, bool peerEnded, std::size_t limit);

// The full length (headers and body) that complete headers declare through Content-Length; none
// while the headers have not ended or declare no usable length.
std::optional<std::size_t> DeclaredRequestLength(std::string_view received);

// The one request of a connection: the bytes up to its declared length (what follows it is not
// part of it), or all of them.
std::string_view RequestBytes(std::string_view received);

// The text for the dispatcher, or none when the request does not hold the key.
std::optional<std::string_view> HandOverText(std::string_view request);

// The value of the request's "Origin" header (the page a browser sends it for), without the
// surrounding blanks; empty when the headers have none or have not ended.
std::string_view RequestOrigin(std::string_view request);
