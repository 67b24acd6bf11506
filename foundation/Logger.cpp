#include "foundation/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "platform/paths/Paths.h"

namespace fs = std::filesystem;

namespace {

constexpr char kLogFolder[] = "D:\\VASTRE\\";

std::mutex g_instanceLock;
std::atomic<CLogger*> g_instance{nullptr};

std::tm LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return tm;
}

// Cuts a text to at most `max` bytes without splitting a UTF-8 character.
void CutAtCharacter(std::string& s, size_t max) {
    if (s.size() <= max)
        return;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    s.resize(n);
}

std::optional<fs::path> FolderPath(const std::string& folder) {
    if (folder.empty())
        return fs::current_path();
    return zeva::platform::NativePath(folder);
}

}  // namespace

CLogger* CLogger::GetInstance(int level) {
    CLogger* log = g_instance.load(std::memory_order_acquire);
    if (log)
        return log;
    std::lock_guard<std::mutex> lock(g_instanceLock);
    log = g_instance.load(std::memory_order_relaxed);
    if (!log) {
        log = new CLogger(kLogFolder, level);
        g_instance.store(log, std::memory_order_release);
    }
    return log;
}

void CLogger::DestroyInstance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    delete g_instance.exchange(nullptr);
}

CLogger::CLogger(const std::string& folder, int level, size_t sizeCap)
    : m_sizeCap(sizeCap), m_level(level), m_folder(folder) {
    // The file of the day the log is made: a process running past midnight keeps it.
    std::tm tm = LocalNow();
    char name[32];
    std::snprintf(name, sizeof(name), "%04d-%02d-%02d.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    m_fileName = name;
    std::lock_guard<std::mutex> lock(m_lock);
    OpenFile();
}

CLogger::CLogger() : CLogger(std::string(), 2) {}

CLogger::~CLogger() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string CLogger::GetFilePath() const {
    std::optional<fs::path> folder = FolderPath(m_folder);
    return folder ? (*folder / m_fileName).string() : std::string();
}

bool CLogger::OpenFile() {
    if (m_fd >= 0)
        return true;
    std::optional<fs::path> folder = FolderPath(m_folder);
    if (!folder)
        return false;
    // The drive folder stands for a drive of our own system root: make it when missing.
    std::error_code ec;
    fs::create_directories(*folder, ec);
    // Lines can name certificates and tokens of the user: owner-only, folder and file alike.
    if (!m_folder.empty())
        ::chmod(folder->c_str(), 0700);
    int fd = ::open((*folder / m_fileName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if ((st.st_mode & 0077) != 0)
        ::fchmod(fd, 0600);  // a file of an older run
    m_fd = fd;
    m_size = static_cast<size_t>(st.st_size);
    m_capped = m_size >= m_sizeCap;  // a later start of the same day adds nothing more
    return true;
}

std::string CLogger::GetLinePrefix() {
    std::tm tm = LocalNow();
    char prefix[64];
    thread_local const int tid = static_cast<int>(::gettid());  // asked once per thread
    std::snprintf(prefix, sizeof(prefix), "%02d:%02d:%02d|%d|", tm.tm_hour, tm.tm_min, tm.tm_sec, tid);
    return prefix;
}

void CLogger::Write(const char* tag, const char* format, va_list args) {
    std::string line = GetLinePrefix() + tag;
    char message[kMaxLine + 1];
    std::vsnprintf(message, sizeof(message), format, args);
    line += message;
    CutAtCharacter(line, kMaxLine);
    WriteLine(line.c_str());
}

#define ZEVA_LOG_KIND(name, tag, condition)       \
    void CLogger::name(const char* format, ...) { \
        if (!(condition) || !format)              \
            return;                               \
        va_list args;                             \
        va_start(args, format);                   \
        Write(tag, format, args);                 \
        va_end(args);                             \
    }

ZEVA_LOG_KIND(Error, " Error: ", m_level < 3)
ZEVA_LOG_KIND(Warning, " Warning: ", m_level < 2)
ZEVA_LOG_KIND(Info, " Info: ", m_level < 1)
ZEVA_LOG_KIND(Key, " Key: ", true)

#undef ZEVA_LOG_KIND

void CLogger::WriteLine(const char* line) {
    if (!line)
        return;
    std::string text = line;
    text += '\n';
    std::lock_guard<std::mutex> lock(m_lock);
    // When the folder or file could not be opened, every line tries again; a line that still
    // cannot be written is dropped: the program never stops because of its log.
    if (!OpenFile() || m_capped)
        return;
    if (m_size + text.size() > m_sizeCap) {
        m_capped = true;
        text = GetLinePrefix() + " Warning: the log reached its size cap of " + std::to_string(m_sizeCap) +
               " bytes; nothing more is written to this file\n";
    }
    // One write per line: whole lines reach the file at once, also from several threads.
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(m_fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
        m_size += static_cast<size_t>(n);
    }
}

std::string LogFunctionName(const char* pretty) {
    std::string_view s = pretty;
    // The parameter list is the first "(" outside template brackets.
    int depth = 0;
    size_t open = s.size();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '<')
            ++depth;
        if (s[i] == '>')
            --depth;
        if (s[i] == '(' && depth == 0) {
            open = i;
            break;
        }
    }
    // The name starts after the last blank before it (the return type ends there).
    size_t start = 0;
    depth = 0;
    for (size_t i = open; i-- > 0;) {
        if (s[i] == '>')
            ++depth;
        if (s[i] == '<')
            --depth;
        if (s[i] == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
    }
    return std::string(s.substr(start, open - start));
}

CLogTrace::CLogTrace(const char* function, const char* file, int line)
    : m_function(LogFunctionName(function)), m_file(file), m_line(line) {
    CLogger::GetInstance(0)->Key("===Enter function %s.[%s:%d]", m_function.c_str(), m_file, m_line);
}

CLogTrace::~CLogTrace() {
    CLogger::GetInstance(0)->Key("===Leave function %s.[%s:%d]", m_function.c_str(), m_file, m_line);
}
