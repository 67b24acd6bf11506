// What the parts of the local platform server share: wire helpers and limits.
#pragma once

#include <cstddef>
#include <string>

namespace zeva::tools::detail {

inline constexpr size_t kMaxRequest = 1 << 20;
inline constexpr int kReadTimeoutMs = 5000;
inline constexpr char kCookieName[] = "JSESSIONID";

// The reason phrase of a status line.
const char* ReasonOf(int status);
// Sends all of `bytes`; false when the peer went away.
bool WriteAll(int fd, const std::string& bytes);

}  // namespace zeva::tools::detail
