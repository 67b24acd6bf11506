// The daily log: one file per process start date in "D:\VASTRE\", one line per message.
//
// A line reads "hh:mm:ss|<thread id>|" + kind tag + message, and is cut at 1023 bytes on a character
// boundary. The format functions are checked like printf, so outside text is only ever an argument.
// No secret (PIN, key, cookie, request body) may be written to the log.
//
// A line outside a traced scope reaches the file with one write. Inside a traced scope (CLogTrace)
// a thread's lines are held and written together, whole lines at once, when its outermost traced
// scope ends, at an Error line, when the held lines fill their buffer, and when the thread ends:
// a socket event of the plug-in service costs one write, not one per line. A crash of any thread
// writes every thread's held lines first (FlushHeldLinesForCrash), so no line is lost.
//
// The file is owner-only (0600) in an owner-only folder (0700), and stops growing at its size cap
// with one line saying so: any web page can make the program log, and the disk must not fill with it.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

class CLogger {
public:
    // The process's log; the first call makes it with the given level, later calls ignore it.
    // Safe to call first from several threads at once.
    static CLogger* GetInstance(int level = 0);
    // Deletes the process's log. Only for tests: nothing else may be logging.
    static void DestroyInstance();

    // The size cap of a day's file, in bytes.
    static constexpr size_t kDefaultSizeCap = 64u << 20;

    // A log of the daily file in the given folder (a program path text ending with "\").
    CLogger(const std::string& folder, int level, size_t sizeCap = kDefaultSizeCap);
    CLogger();  // the current folder, level 2
    virtual ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    // Level 0 writes everything, 1 drops Info, 2 also Warning, 3 and above write Key lines only.
    void SetLevel(int level) { m_level = level; }

    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Key(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Writes one finished line (a line end is added); null is ignored.
    void WriteLine(const char* line);

    // "hh:mm:ss|<thread id>|" for now and the calling thread.
    static std::string GetLinePrefix();

    // Writes the lines every thread holds to the process's log. Only async-signal-safe calls: for
    // the crash handler.
    static void FlushHeldLinesForCrash();
    // Writes the lines the calling thread holds.
    void FlushHeld();
    // The lines one thread holds; their buffers never go away (Logger.cpp).
    struct Held;
    // A traced scope begins / ends on the calling thread (CLogTrace).
    static void BeginHeld();
    static void EndHeld();

    // The native path of the day's file ("" when the folder text cannot be placed).
    std::string GetFilePath() const;

    // The longest line, in bytes, without its line end.
    static constexpr size_t kMaxLine = 1023;

private:
    void Write(const char* tag, const char* format, va_list args, bool urgent)
        __attribute__((format(printf, 3, 0)));
    // A traced scope's Key line: `what`, the function, then ".[file:line]".
    void WriteTrace(const char* what, std::string_view function, const char* file, int line);
    // Ends a line made in place (prefix, tag, message: n bytes) and writes or holds it.
    void Finish(char* line, size_t n, bool urgent);
    friend class CLogTrace;
    // Writes the held lines of `h` and empties it; the caller has claimed it.
    void WriteHeld(Held* h);
    // Writes finished text of whole lines (each with its line end) under the size cap.
    void WriteText(const char* text, size_t size);
    bool OpenFile();  // under m_lock

    int m_fd = -1;
    size_t m_size = 0;      // bytes in the file
    bool m_capped = false;  // the cap line is written; nothing more goes in
    size_t m_sizeCap;
    std::atomic<int> m_level;
    std::string m_folder;
    std::string m_fileName;
    std::mutex m_lock;
};

// The file's name without its folders, for "[file:line]" tags.
constexpr const char* LogBaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

// Writes "===Enter function <name>.[<file>:<line>]" now and "===Leave function ..." when the scope
// ends, on every return path, as Key lines.
class CLogTrace {
public:
    CLogTrace(const char* function, const char* file, int line);
    ~CLogTrace();
    CLogTrace(const CLogTrace&) = delete;
    CLogTrace& operator=(const CLogTrace&) = delete;

private:
    std::string m_function;
    const char* m_file;
    int m_line;
};

// The qualified name ("CKoalDevice::GetCert") of a function signature as __PRETTY_FUNCTION__ gives it.
std::string LogFunctionName(const char* prettyFunction);

#define ZEVA_LOG_CONCAT2(a, b) a##b
#define ZEVA_LOG_CONCAT(a, b) ZEVA_LOG_CONCAT2(a, b)

// Traces entry to and exit from the enclosing function.
#define ZEVA_TRACE_FUNCTION() \
    ::CLogTrace ZEVA_LOG_CONCAT(zevaTrace_, __LINE__)(__PRETTY_FUNCTION__, LogBaseName(__FILE__), __LINE__)

// Error and Info lines ending with "[file:line]".
#define ZEVA_LOG_ERROR(format, ...)                                                                    \
    CLogger::GetInstance(0)->Error(format "[%s:%d]" __VA_OPT__(, ) __VA_ARGS__, LogBaseName(__FILE__), \
                                   __LINE__)
#define ZEVA_LOG_INFO(format, ...)                                                                    \
    CLogger::GetInstance(0)->Info(format "[%s:%d]" __VA_OPT__(, ) __VA_ARGS__, LogBaseName(__FILE__), \
                                  __LINE__)
