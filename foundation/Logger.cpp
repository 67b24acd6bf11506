#include "foundation/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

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

std::optional<fs::path> FolderPath(const std::string& folder) {
    if (folder.empty())
        return fs::current_path();
    return zeva::platform::NativePath(folder);
}

// "hh:mm:ss|<thread id>|" into `out` (at least kPrefixRoom bytes); its length. The text of the
// current second is kept per thread: the clock is read for every line, the local time and the
// formatting only once a second.
constexpr size_t kPrefixRoom = 40;
size_t FormatPrefix(char* out) {
    thread_local const int tid = static_cast<int>(::gettid());  // asked once per thread
    thread_local std::time_t second = -1;
    thread_local char prefix[kPrefixRoom];
    thread_local size_t length = 0;
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        std::tm tm{};
        ::localtime_r(&now, &tm);
        int n =
            std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d|%d|", tm.tm_hour, tm.tm_min, tm.tm_sec, tid);
        length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof prefix - 1);
        second = now;
    }
    std::memcpy(out, prefix, length);
    return length;
}

// The lines a thread holds inside its traced scopes. The buffers live in a registry for good: a
// thread takes a free one at its first traced scope and hands it back (empty) when it ends, so the
// flush at the exit or at a crash never reads memory a thread could free. Whoever reads or changes a
// buffer's lines holds its `busy` flag, a lock-free atomic that a signal handler may take as well.
constexpr size_t kHeldBytes = 16 * 1024;
constexpr int kHeldSlots = 256;
// How often the crash flush tries a buffer that its thread holds at that moment.
constexpr int kFlushClaimTries = 1 << 20;
}  // namespace

struct CLogger::Held {
    char data[kHeldBytes];
    size_t size = 0;  // under `busy`
    std::atomic<bool> busy{false};
    int depth = 0;      // its thread's only
    bool free = false;  // under g_heldLock
};

// The crash handler takes the flag too: it must not be a hidden lock.
static_assert(std::atomic<bool>::is_always_lock_free);

namespace {

using Held = CLogger::Held;
std::mutex g_heldLock;                  // taking and handing back buffers
std::atomic<Held*> g_held[kHeldSlots];  // listed in order, never removed
std::atomic<int> g_heldCount{0};
std::atomic<int> g_logFd{-1};  // the process's log file, for the crash handler

// The owner's hold on its buffer: waits while the exit's flush writes it out.
class HeldClaim {
public:
    explicit HeldClaim(Held* h) : m_held(h) {
        while (m_held->busy.exchange(true, std::memory_order_acquire))
            std::this_thread::yield();
    }
    ~HeldClaim() { m_held->busy.store(false, std::memory_order_release); }
    HeldClaim(const HeldClaim&) = delete;
    HeldClaim& operator=(const HeldClaim&) = delete;

private:
    Held* m_held;
};

struct HeldOwner {
    Held* held = nullptr;
    bool unlisted = false;  // every slot was taken: this thread writes at once
    Held* Get() {
        if (held || unlisted)
            return held;
        std::lock_guard<std::mutex> lock(g_heldLock);
        const int count = g_heldCount.load(std::memory_order_relaxed);
        for (int i = 0; i < count; ++i) {
            Held* h = g_held[i].load(std::memory_order_relaxed);
            if (h->free) {
                h->free = false;
                return held = h;
            }
        }
        if (count == kHeldSlots) {
            unlisted = true;
            return nullptr;
        }
        held = new Held;
        g_held[count].store(held, std::memory_order_release);
        g_heldCount.store(count + 1, std::memory_order_release);
        return held;
    }
    ~HeldOwner() {
        if (!held)
            return;
        if (CLogger* log = g_instance.load(std::memory_order_acquire))
            log->FlushHeld();
        {
            HeldClaim claim(held);
            held->size = 0;  // lines no log took are not the next thread's
        }
        held->depth = 0;
        std::lock_guard<std::mutex> lock(g_heldLock);
        held->free = true;
    }
};
thread_local HeldOwner t_held;

void WriteAll(int fd, const char* p, size_t left, size_t* written) {
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
        if (written)
            *written += static_cast<size_t>(n);
    }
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
        // A file already at its cap takes no held lines at the exit either.
        g_logFd.store(log->m_capped ? -1 : log->m_fd);
        g_instance.store(log, std::memory_order_release);
        // Lines still held by a thread in a traced scope at the exit go out with it.
        static const bool flushAtExit = [] { return std::atexit(FlushHeldLinesForCrash) == 0; }();
        (void)flushAtExit;
    }
    return log;
}

void CLogger::DestroyInstance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    CLogger* log = g_instance.load();
    if (log)
        log->FlushHeld();
    g_logFd.store(-1);
    delete g_instance.exchange(nullptr);
}

void CLogger::FlushHeldLinesForCrash() {
    const int fd = g_logFd.load();
    if (fd < 0)
        return;
    const int count = g_heldCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        Held* h = g_held[i].load(std::memory_order_acquire);
        // A buffer its thread is changing is waited for a little; one that stays taken belongs to a
        // thread stopped inside the log (the crashing one, say) and is left out rather than torn.
        // Only atomics and write(): this runs inside the crash handler.
        bool claimed = false;
        for (int tries = 0; tries < kFlushClaimTries && !claimed; ++tries)
            claimed = !h->busy.exchange(true, std::memory_order_acquire);
        if (!claimed)
            continue;
        if (h->size > 0)
            WriteAll(fd, h->data, h->size, nullptr);
        h->size = 0;  // written once: its thread, still running at the exit, goes on after them
        h->busy.store(false, std::memory_order_release);
    }
}

void CLogger::BeginHeld() {
    if (Held* h = t_held.Get())
        ++h->depth;
}

void CLogger::EndHeld() {
    Held* h = t_held.held;
    if (!h || h->depth == 0)
        return;
    if (--h->depth == 0) {
        if (CLogger* log = g_instance.load(std::memory_order_acquire))
            log->FlushHeld();
    }
}

void CLogger::FlushHeld() {
    Held* h = t_held.held;
    if (!h)
        return;
    HeldClaim claim(h);
    WriteHeld(h);
}

void CLogger::WriteHeld(Held* h) {
    if (h->size == 0)
        return;
    WriteText(h->data, h->size);
    h->size = 0;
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
    if (m_fd >= 0) {
        int fd = m_fd;
        g_logFd.compare_exchange_strong(fd, -1);
        ::close(m_fd);
    }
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
    if (g_instance.load() == this && !m_capped)
        g_logFd.store(fd);
    return true;
}

std::string CLogger::GetLinePrefix() {
    char prefix[kPrefixRoom];
    return std::string(prefix, FormatPrefix(prefix));
}

void CLogger::Write(const char* tag, const char* format, va_list args, bool urgent) {
    // Made in place: the prefix, the tag, then the message as printf makes it at up to kMaxLine
    // bytes; the whole cut at kMaxLine on a character boundary, with its line end.
    char line[kPrefixRoom + 16 + kMaxLine + 2];
    size_t n = FormatPrefix(line);
    const size_t tagLength = std::strlen(tag);
    std::memcpy(line + n, tag, tagLength);
    n += tagLength;
    int m = std::vsnprintf(line + n, kMaxLine + 1, format, args);
    if (m > 0)
        n += std::min(static_cast<size_t>(m), kMaxLine);
    Finish(line, n, urgent);
}

void CLogger::WriteTrace(const char* what, std::string_view function, const char* file, int at) {
    // The line Key("%s%s.[%s:%d]", what, function, file, at) makes, without printf: a socket event
    // of the plug-in service writes two of them.
    char line[kPrefixRoom + 16 + kMaxLine + 2];
    size_t n = FormatPrefix(line);
    constexpr std::string_view kTag = " Key: ";
    std::memcpy(line + n, kTag.data(), kTag.size());
    n += kTag.size();
    const size_t end = n + kMaxLine;
    auto put = [&](std::string_view piece) {
        const size_t k = std::min(piece.size(), end - n);
        std::memcpy(line + n, piece.data(), k);
        n += k;
    };
    char number[16];
    const auto digits = std::to_chars(number, number + sizeof number, at);
    put(what);
    put(function);
    put(".[");
    put(file ? std::string_view(file) : std::string_view("(null)"));
    put(":");
    put(std::string_view(number, static_cast<size_t>(digits.ptr - number)));
    put("]");
    Finish(line, n, false);
}

void CLogger::Finish(char* line, size_t n, bool urgent) {
    if (n > kMaxLine) {
        size_t cut = kMaxLine;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        n = cut;
    }
    line[n++] = '\n';

    Held* held = g_instance.load(std::memory_order_acquire) == this ? t_held.held : nullptr;
    if (!held || held->depth == 0) {
        WriteText(line, n);
        return;
    }
    HeldClaim claim(held);
    if (held->size + n > kHeldBytes)
        WriteHeld(held);
    std::memcpy(held->data + held->size, line, n);
    held->size += n;
    // An error is on disk at once, with everything before it.
    if (urgent)
        WriteHeld(held);
}

#define ZEVA_LOG_KIND(name, tag, condition, urgent) \
    void CLogger::name(const char* format, ...) {   \
        if (!(condition) || !format)                \
            return;                                 \
        va_list args;                               \
        va_start(args, format);                     \
        Write(tag, format, args, urgent);           \
        va_end(args);                               \
    }

ZEVA_LOG_KIND(Error, " Error: ", m_level < 3, true)
ZEVA_LOG_KIND(Warning, " Warning: ", m_level < 2, false)
ZEVA_LOG_KIND(Info, " Info: ", m_level < 1, false)
ZEVA_LOG_KIND(Key, " Key: ", true, false)

#undef ZEVA_LOG_KIND

void CLogger::WriteLine(const char* line) {
    if (!line)
        return;
    std::string text = line;
    text += '\n';
    // After what this thread holds, so that the file keeps the order the lines were made in.
    if (g_instance.load(std::memory_order_acquire) == this)
        FlushHeld();
    WriteText(text.data(), text.size());
}

void CLogger::WriteText(const char* text, size_t size) {
    std::lock_guard<std::mutex> lock(m_lock);
    // When the folder or file could not be opened, every write tries again; lines that still
    // cannot be written are dropped: the program never stops because of its log.
    if (!OpenFile() || m_capped)
        return;
    if (m_size + size > m_sizeCap) {
        // The whole lines that fit, then the line that says the file is full.
        size_t fit = 0;
        for (size_t i = 0; i < size && m_size + i + 1 <= m_sizeCap; ++i) {
            if (text[i] == '\n')
                fit = i + 1;
        }
        WriteAll(m_fd, text, fit, &m_size);
        m_capped = true;
        const std::string capLine = GetLinePrefix() + " Warning: the log reached its size cap of " +
                                    std::to_string(m_sizeCap) +
                                    " bytes; nothing more is written to this file\n";
        WriteAll(m_fd, capLine.data(), capLine.size(), &m_size);
        // Nor does the crash or exit flush write past the cap line.
        int fd = m_fd;
        g_logFd.compare_exchange_strong(fd, -1);
        return;
    }
    // One write for all the text: whole lines reach the file at once, also from several threads.
    WriteAll(m_fd, text, size, &m_size);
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
    CLogger::BeginHeld();
    CLogger::GetInstance(0)->WriteTrace("===Enter function ", m_function, m_file, m_line);
}

CLogTrace::~CLogTrace() {
    CLogger::GetInstance(0)->WriteTrace("===Leave function ", m_function, m_file, m_line);
    CLogger::EndHeld();
}
