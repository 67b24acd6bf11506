// The lines the program tells about files it ignores (ReportIgnoredFile), collected for a scope.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/paths/FileSafety.h"

namespace zeva::test {

class IgnoredFileLines {
public:
    IgnoredFileLines() {
        zeva::platform::SetIgnoredFileReport([this](const std::string& line) {
            std::lock_guard hold(mutex_);
            lines_.push_back(line);
        });
    }
    ~IgnoredFileLines() { zeva::platform::SetIgnoredFileReport(nullptr); }
    IgnoredFileLines(const IgnoredFileLines&) = delete;
    IgnoredFileLines& operator=(const IgnoredFileLines&) = delete;

    std::vector<std::string> Lines() const {
        std::lock_guard hold(mutex_);
        return lines_;
    }
    // How many lines name `file` as the one ignored.
    size_t Naming(const std::filesystem::path& file) const {
        std::lock_guard hold(mutex_);
        size_t n = 0;
        for (const std::string& line : lines_)
            n += line.starts_with(file.string() + " ignored: ");
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace zeva::test
