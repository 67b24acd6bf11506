#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/Logger.h"
#include "platform/codepage/CodePage.h"
#include "platform/paths/Paths.h"
#include "tests/support/TestSupport.h"

using zeva::test::ReadFile;
using zeva::test::ScopedFolderMap;
using zeva::test::TempDir;
using zeva::test::WriteFile;
namespace fs = std::filesystem;

// Traced at file scope, so that their names carry no anonymous namespace.
static void TracedWithTwoExits(bool early) {
    ZEVA_TRACE_FUNCTION();
    if (early)
        return;
    CLogger::GetInstance()->Info("body");
}

struct CLogTracedDevice {
    int GetCert(const std::vector<int>& v) {
        ZEVA_TRACE_FUNCTION();
        return static_cast<int>(v.size());
    }
};

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::string TodayFileName() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char name[32];
    std::snprintf(name, sizeof(name), "%04d-%02d-%02d.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return name;
}

// The file a log wrote in `folder`: a log keeps the file of the day it was made, so a test that
// runs across midnight finds its lines under the day before.
fs::path LogFileIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        files.push_back(it->path());
    return files.size() == 1 ? files[0] : folder / TodayFileName();
}

const std::regex kLine(R"(^\d\d:\d\d:\d\d\|\d+\| (Error|Warning|Info|Key): (.*)$)");

TEST(Logger, LevelsDecideWhichKindsAreWritten) {
    struct Case {
        int level;
        const char* want;  // first letters of the kinds written, in the order E W I K
    } cases[] = {{-1, "EWIK"}, {0, "EWIK"}, {1, "EWK"}, {2, "EK"}, {3, "K"}, {7, "K"}};
    for (const Case& c : cases) {
        TempDir dir;
        {
            CLogger log(zeva::platform::FolderText(dir.path()), c.level);
            log.Error("e%d", 1);
            log.Warning("w%d", 2);
            log.Info("i%d", 3);
            log.Key("k%d", 4);
        }
        std::string kinds;
        for (const std::string& line : Lines(ReadFile(LogFileIn(dir.path())))) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
            kinds += m[1].str()[0];
        }
        EXPECT_EQ(kinds, c.want) << "level " << c.level;
    }
}

TEST(Logger, LineFormatAndEnds) {
    TempDir dir;
    {
        CLogger log(zeva::platform::FolderText(dir.path()), 0);
        log.Key("%s|%d", "text %s %n", 42);  // outside text is an argument, never a format
        log.WriteLine(nullptr);
        log.WriteLine("raw");
    }
    std::string text = ReadFile(LogFileIn(dir.path()));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLine));
    EXPECT_EQ(m[2].str(), "text %s %n|42");
    EXPECT_EQ(lines[0].substr(9, lines[0].find('|', 9) - 9), std::to_string(::gettid()));
    EXPECT_EQ(lines[1], "raw");
    EXPECT_TRUE(std::regex_match(CLogger::GetLinePrefix(), std::regex(R"(^\d\d:\d\d:\d\d\|\d+\|$)")));
}

TEST(Logger, LongLinesAreCutOnACharacterBoundary) {
    TempDir dir;
    std::string chinese;
    for (int i = 0; i < 400; ++i)
        chinese += "证书";  // 2400 bytes of three-byte characters
    {
        CLogger log(zeva::platform::FolderText(dir.path()), 0);
        log.Info("%s", chinese.c_str());
        for (int pad = 0; pad < 3; ++pad)
            log.Key("%s%s", std::string(pad, 'a').c_str(), chinese.c_str());
    }
    std::vector<std::string> lines = Lines(ReadFile(LogFileIn(dir.path())));
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), CLogger::kMaxLine);
        EXPECT_GT(line.size(), CLogger::kMaxLine - 3);  // no more than a character short
        EXPECT_TRUE(zeva::platform::IsValidUtf8(line)) << line.size();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLine));
        std::string message = m[2].str();
        message.erase(0, message.find_first_not_of('a'));
        EXPECT_EQ(message, chinese.substr(0, message.size()));
    }
}

TEST(Logger, DailyFileUnderTheDriveFolderAndTraceLines) {
    ScopedFolderMap map;
    CLogger::DestroyInstance();
    CLogger* log = CLogger::GetInstance(0);
    const fs::path file = map.system() / "D" / "VASTRE" / TodayFileName();
    EXPECT_EQ(log->GetFilePath(), file.string());
    EXPECT_EQ(CLogger::GetInstance(3), log);  // made once; a later level is ignored

    TracedWithTwoExits(true);
    TracedWithTwoExits(false);
    CLogTracedDevice().GetCert({1, 2});
    ZEVA_LOG_ERROR("open failed %d", 5);
    CLogger::DestroyInstance();

    std::vector<std::string> lines = Lines(ReadFile(file));
    std::vector<std::string> messages;
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
        messages.push_back(std::regex_replace(m[2].str(), std::regex(R"(:\d+\])"), ":N]"));
    }
    std::vector<std::string> want = {
        "===Enter function TracedWithTwoExits.[logger_test.cpp:N]",
        "===Leave function TracedWithTwoExits.[logger_test.cpp:N]",
        "===Enter function TracedWithTwoExits.[logger_test.cpp:N]",
        "body",
        "===Leave function TracedWithTwoExits.[logger_test.cpp:N]",
        "===Enter function CLogTracedDevice::GetCert.[logger_test.cpp:N]",
        "===Leave function CLogTracedDevice::GetCert.[logger_test.cpp:N]",
        "open failed 5[logger_test.cpp:N]",
    };
    EXPECT_EQ(messages, want);
}

TEST(Logger, FunctionNames) {
    struct Case {
        const char* pretty;
        const char* want;
    } cases[] = {
        {"bool CKoalDevice::GetCert(int, std::string&)", "CKoalDevice::GetCert"},
        {"CSKFDevice::CSKFDevice()", "CSKFDevice::CSKFDevice"},
        {"std::map<int, std::basic_string<char> > ns::Load(const char*)", "ns::Load"},
        {"void f()", "f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogFunctionName(c.pretty), c.want) << c.pretty;
}

TEST(Logger, EightThreadsWriteWholeLinesToOneFile) {
    ScopedFolderMap map;
    CLogger::DestroyInstance();
    constexpr int kThreads = 8, kLines = 200;
    std::vector<CLogger*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            seen[t] = CLogger::GetInstance(0);  // the first call races on purpose
            std::string body(100 + t * 50, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                seen[t]->Info("t%d n%d %s", t, i, body.c_str());
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (CLogger* l : seen)
        EXPECT_EQ(l, seen[0]);
    CLogger::DestroyInstance();

    auto entries =
        std::distance(fs::directory_iterator(map.system() / "D" / "VASTRE"), fs::directory_iterator());
    EXPECT_EQ(entries, 1);
    std::vector<std::string> lines = Lines(ReadFile(LogFileIn(map.system() / "D" / "VASTRE")));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    const std::regex body(R"(t(\d) n(\d+) ([a-h]+))");
    for (const std::string& line : lines) {
        std::smatch m, b;
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
        std::string message = m[2].str();
        ASSERT_TRUE(std::regex_match(message, b, body)) << line;
        int t = std::stoi(b[1].str());
        EXPECT_EQ(std::stoi(b[2].str()), next[t]++);  // each thread's lines in its order
        EXPECT_EQ(b[3].str(), std::string(100 + t * 50, static_cast<char>('a' + t)));
    }
}

TEST(Logger, OwnerOnlyFileThatStopsAtItsSizeCap) {
    ScopedFolderMap map;
    const fs::path folder = map.system() / "D" / "VASTRE";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);
    const fs::path file = folder / TodayFileName();
    WriteFile(file, "");
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    {
        CLogger log("D:\\VASTRE\\", 0, 300);
        for (int i = 0; i < 20; ++i)
            log.Key("line %02d %s", i, std::string(40, 'x').c_str());
    }
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::string text = ReadFile(file);
    std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 2u);
    // Whole lines up to the cap, then the one line that says so; nothing after it.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_NE(lines[i].find(" Key: line " + std::string(i < 10 ? "0" : "") + std::to_string(i)),
                  std::string::npos);
    EXPECT_NE(lines.back().find("size cap of 300 bytes"), std::string::npos) << lines.back();
    EXPECT_LE(text.size() - lines.back().size() - 1, 300u);
    EXPECT_EQ(text.back(), '\n');

    // A later start on the same day finds the file full and adds nothing.
    CLogger again("D:\\VASTRE\\", 0, 300);
    again.Key("more");
    EXPECT_EQ(ReadFile(file), text);
    // A new file is made owner-only from the start.
    fs::remove(file);
    CLogger fresh("D:\\VASTRE\\", 0, 300);
    fresh.Key("new");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Logger, UnwritableFolderDropsLinesThenRecovers) {
    ScopedFolderMap map;
    CLogger::DestroyInstance();
    WriteFile(map.system() / "D", "a file where the drive folder should be");
    CLogger* log = CLogger::GetInstance(0);
    log->Key("lost %d", 1);
    log->Error("lost %d", 2);
    EXPECT_EQ(ReadFile(map.system() / "D"), "a file where the drive folder should be");

    // Once the folder can be made, the next line opens the file.
    fs::remove(map.system() / "D");
    log->Key("kept");
    CLogger::DestroyInstance();
    std::vector<std::string> lines = Lines(ReadFile(LogFileIn(map.system() / "D" / "VASTRE")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" Key: kept"), std::string::npos);
}

}  // namespace

namespace {

// Inside a traced scope a thread's lines are held and written together: at the scope's end, at an
// Error line (with all before it), at a normal exit, and when another thread crashes.
TEST(Logger, HeldLinesReachTheFileAtTheScopesEndAnErrorAnExitAndACrash) {
    ScopedFolderMap map;
    CLogger::DestroyInstance();
    CLogger* log = CLogger::GetInstance(0);
    const fs::path file = log->GetFilePath();
    auto messages = [&] {
        std::vector<std::string> out;
        for (const std::string& line : Lines(ReadFile(file))) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
            out.push_back(std::regex_replace(m[2].str(), std::regex(R"(\[.*\])"), ""));
        }
        return out;
    };
    using V = std::vector<std::string>;
    {
        CLogTrace trace("void Scope()", "x.cpp", 1);
        log->Info("one");
        EXPECT_EQ(messages(), V{});
        log->Error("two");
        EXPECT_EQ(messages(), (V{"===Enter function Scope.", "one", "two"}));
        log->Warning("three");
    }
    EXPECT_EQ(messages(), (V{"===Enter function Scope.", "one", "two", "three", "===Leave function Scope."}));

    // A thread still inside its scope when the process ends, normally or by another's crash.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash);
        const int code = zeva::test::RunInChild([&]() -> int {
            struct sigaction sa {};
            sa.sa_handler = [](int) {
                CLogger::FlushHeldLinesForCrash();
                ::_exit(9);
            };
            ::sigaction(SIGSEGV, &sa, nullptr);
            std::atomic<bool> inside{false};
            std::thread([&] {
                CLogTrace trace("void Worker()", "x.cpp", 2);
                CLogger::GetInstance()->Key(crash ? "before the crash" : "before the exit");
                inside = true;
                for (;;)
                    ::pause();
            }).detach();
            while (!inside)
                std::this_thread::yield();
            if (crash)
                ::raise(SIGSEGV);
            std::exit(0);
        });
        EXPECT_EQ(code, crash ? 9 : 0);
        V got = messages();
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(V(got.end() - 2, got.end()),
                  (V{"===Enter function Worker.", crash ? "before the crash" : "before the exit"}));
    }
    CLogger::DestroyInstance();
}

// Threads still writing, and threads ending and starting, while the process exits: the exit's
// flush takes each thread's held lines whole and once, never from a buffer a thread is changing or
// has given up. (The thread sanitizer build runs it as well.)
TEST(Logger, WorkersWritingWhileTheProcessExitsLeaveWholeLinesEachOnce) {
    ScopedFolderMap map;
    CLogger::DestroyInstance();
    const fs::path file = CLogger::GetInstance(0)->GetFilePath();
    constexpr int kLines = 2000;
    const int code = zeva::test::RunInChild([]() -> int {
        static std::atomic<int> written{0};
        for (int w = 0; w < 4; ++w) {
            std::thread([w] {
                CLogTrace trace("void Writer()", "x.cpp", 3);
                for (int i = 0;; ++i) {
                    CLogger::GetInstance()->Key("writer %d line %d", w, i);
                    ++written;
                    std::this_thread::yield();  // the others' turn, and a file of bounded size
                }
            }).detach();
            std::thread([w] {
                for (int i = 0;; ++i) {
                    // Made detached, and waited for through a flag: a thread that ends while
                    // the process exits is no leak.
                    struct Brief {
                        int w, i;
                        std::atomic<bool> done{false};
                    } brief{w, i};
                    pthread_attr_t attr;
                    ::pthread_attr_init(&attr);
                    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
                    pthread_t id;
                    const int made = ::pthread_create(
                        &id, &attr,
                        [](void* arg) -> void* {
                            auto* b = static_cast<Brief*>(arg);
                            {
                                CLogTrace trace("void Brief()", "x.cpp", 4);
                                CLogger::GetInstance()->Key("brief %d line %d", b->w, b->i);
                                ++written;
                            }
                            b->done = true;
                            return nullptr;
                        },
                        &brief);
                    ::pthread_attr_destroy(&attr);
                    while (made == 0 && !brief.done)
                        std::this_thread::yield();
                }
            }).detach();
        }
        while (written < kLines)
            std::this_thread::yield();
        std::exit(0);
    });
    EXPECT_EQ(code, 0);
    CLogger::DestroyInstance();

    // Read without regular expressions: the writers leave many lines, and the sanitizer build is slow.
    std::map<std::string, int> last;  // each thread's last line number
    int count = 0;
    std::string text = ReadFile(file);
    // The end of the process stops a thread inside its own write: only that last piece may be cut.
    text.erase(text.rfind('\n') + 1);
    for (const std::string& line : Lines(text)) {
        int h, m, sec, tid, who, n, at = -1, end = -1;
        char kind[8] = "";
        ASSERT_EQ(std::sscanf(line.c_str(), "%2d:%2d:%2d|%d| Key: %n", &h, &m, &sec, &tid, &at), 4) << line;
        ASSERT_GT(at, 0) << line;
        const char* message = line.c_str() + at;
        if (std::strncmp(message, "===", 3) == 0)
            continue;
        ASSERT_EQ(std::sscanf(message, "%7s %d line %d%n", kind, &who, &n, &end), 3) << line;
        ASSERT_EQ(static_cast<size_t>(end), std::strlen(message)) << line;
        const std::string thread = std::string(kind) + std::to_string(who);
        ASSERT_TRUE(thread.starts_with("writer") || thread.starts_with("brief")) << line;
        auto [it, first] = last.emplace(thread, n);
        if (!first) {
            EXPECT_GT(n, it->second) << line;  // in order, none twice
            it->second = n;
        }
        ++count;
    }
    EXPECT_GE(count, kLines);
}

// A file at its size cap takes nothing more, also not the lines a thread still holds when the
// process ends: whether the file was full when opened or filled up while running.
TEST(Logger, ACappedFileGetsNoHeldLinesAtTheExit) {
    for (bool fullWhenOpened : {true, false}) {
        SCOPED_TRACE(fullWhenOpened);
        ScopedFolderMap map;
        CLogger::DestroyInstance();
        const fs::path folder = map.system() / "D" / "VASTRE";
        fs::create_directories(folder);
        const fs::path file = folder / TodayFileName();
        WriteFile(file, "");
        fs::resize_file(file, CLogger::kDefaultSizeCap - (fullWhenOpened ? 0 : 10));
        CLogger* log = CLogger::GetInstance(0);
        ASSERT_EQ(log->GetFilePath(), file.string());
        if (!fullWhenOpened)
            log->Key("a line that does not fit");  // writes the cap line instead
        const std::uintmax_t size = fs::file_size(file);
        const int code = zeva::test::RunInChild([]() -> int {
            std::atomic<bool> inside{false};
            std::thread([&] {
                CLogTrace trace("void Worker()", "x.cpp", 2);
                CLogger::GetInstance()->Key("held at the exit");
                inside = true;
                for (;;)
                    ::pause();
            }).detach();
            while (!inside)
                std::this_thread::yield();
            std::exit(0);
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(fs::file_size(file), size);
        CLogger::DestroyInstance();
    }
}

}  // namespace
