// What the window services' files share: text conversion and running a task on the UI thread.
#pragma once

#include <QString>

#include <functional>
#include <string>

namespace zeva::platform::detail {

inline QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Runs `fn` on the UI thread and returns when it has run; directly when called there.
void OnGui(const std::function<void()>& fn);

}  // namespace zeva::platform::detail
