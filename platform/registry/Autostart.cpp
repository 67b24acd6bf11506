/*
 * Keeps one desktop entry file in step with the auto-run value and reads it back. MirrorAutostart
 * turns the Windows command into an entry through DesktopExec and AutostartEntryText, or removes
 * the file. AutostartStarts goes the other way: it picks the Exec line out of the file, undoes the
 * escaping with FirstExecArgument and compares the program. DesktopQuote and FirstExecArgument are
 * therefore a pair, and a change to one needs the matching change in the other.
 */
#include "platform/registry/Autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/paths/FileSafety.h"
#include "platform/paths/Paths.h"
#include "platform/text/AsciiText.h"

namespace zeva::platform {

namespace {

constexpr char kAutostartFile[] = "zeva-molt.desktop";

std::string DesktopQuote(const std::string& arg) {
    // Quoted argument of an Exec line: ", `, $ and \ take a backslash; then the whole line is a
    // string value, where a backslash is written twice; % is doubled for the field codes.
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    // This second pass must run over the quoted text, so that the backslashes added by the first
    // pass are doubled too. The argument $5% is first "\$5%" and ends as "\\$5%%", quotes
    // included.
    std::string out;
    for (char c : quoted) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else
            out.push_back(c);
    }
    return out;
}

// A plain string value of a desktop entry (TryExec): a backslash is written twice.
std::string DesktopString(const std::string& text) {
    // Percent signs stay single here, because field codes are a matter of Exec lines only.
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else
            out.push_back(c);
    }
    return out;
}

// The two forms must not be mixed up: exec is fully escaped and goes into the entry as it is,
// while program is raw and still needs DesktopString.
struct DesktopCommand {
    std::string program;  // native path, as it is
    std::string exec;     // the Exec line's value
};

// The Run value is a Windows command line "<program> hidden" whose program path is not quoted.
std::optional<DesktopCommand> DesktopExec(const std::string& command) {
    // A newline in the command would end the Exec line and let the rest count as a key of its own,
    // so control characters are refused. The unsigned loop variable lets UTF-8 bytes through.
    for (unsigned char c : command)
        if (c < 0x20 || c == 0x7f)
            return std::nullopt;
    std::string program = command;
    std::vector<std::string> args;
    if (!command.empty() && command[0] == '"') {
        // A quoted program ends at the next quote, with no escapes inside; what follows is split
        // at white space. "C:\a b\p.exe" hidden gives the program C:\a b\p.exe and one argument.
        size_t end = command.find('"', 1);
        if (end == std::string::npos)
            return std::nullopt;
        program = command.substr(1, end - 1);
        std::istringstream rest(command.substr(end + 1));
        for (std::string a; rest >> a;)
            args.push_back(a);
    } else {
        // Without quotes a space may belong to the path, so only a final " hidden" is split off:
        // "/opt/my app/p hidden" gives the program "/opt/my app/p". Any other trailing word stays
        // part of the program path.
        constexpr std::string_view kHidden = " hidden";
        if (program.size() > kHidden.size() &&
            program.compare(program.size() - kHidden.size(), kHidden.size(), kHidden) == 0) {
            program.resize(program.size() - kHidden.size());
            args.push_back("hidden");
        }
    }
    // A backslash marks a Windows-form path, which the desktop session could not run, so it is
    // resolved to the native one. A path that leaves its base folder makes the whole command
    // unusable.
    if (program.find('\\') != std::string::npos) {
        auto native = NativePath(program);
        if (!native)
            return std::nullopt;
        program = native->string();
    }
    if (program.empty())
        return std::nullopt;
    std::string exec = DesktopQuote(program);
    for (const auto& a : args)
        exec += " " + DesktopQuote(a);
    return DesktopCommand{program, exec};
}

std::string AutostartEntryText(const DesktopCommand& exec) {
    // A removed program leaves an entry the session skips, not a failing start.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=ZEVA-MOLT\n"
           "Exec=" +
           exec.exec + "\nTryExec=" + DesktopString(exec.program) + "\nX-GNOME-Autostart-enabled=true\n";
}

}  // namespace

// On failure the reason is stored without a null test, so `why` must point to a string.
bool MirrorAutostart(const std::optional<RegValue>& run, std::string* why) {
    const fs::path entry = AutostartFolder() / kAutostartFile;
    std::error_code ec;
    std::optional<DesktopCommand> exec;
    if (run)
        exec = DesktopExec(run->AsString());
    if (!exec) {
        // An absent value and one that cannot be expressed both end here, so that no old entry
        // goes on starting a former command. Removing a file that does not exist is no error.
        fs::remove(entry, ec);
        if (ec) {
            *why = "the autostart entry " + entry.string() + " cannot be removed: " + ec.message();
            return false;
        }
        // The entry is gone, but a value is present that the entry cannot mirror, so this still
        // counts as failure.
        if (run) {
            *why = "the auto-run command cannot be written as an autostart entry";
            return false;
        }
        return true;
    }
    fs::create_directories(entry.parent_path(), ec);
    if (ec) {
        *why = "the autostart entry " + entry.string() + " cannot be written: " + ec.message();
        return false;
    }
    // errno is cleared first so that a nonzero value afterwards comes from this write, and copied
    // straight after it, before building the message can change it.
    errno = 0;
    const ReplaceResult written = WriteReplacing(entry, AutostartEntryText(*exec), 0644);
    const int error = errno;
    if (written != ReplaceResult::Written) {
        *why = "the autostart entry " + entry.string() +
               " cannot be written: " + (error != 0 ? std::strerror(error) : "the write did not complete");
        return false;
    }
    return true;
}

// The paths are compared component by component without regard to case, and the count must be
// equal, so a key below Run does not match.
bool IsRunValue(std::string_view path, std::string_view name) {
    static const std::vector<std::string> runKey = SplitKeyPath(kRunKey);
    const std::vector<std::string> parts = SplitKeyPath(path);
    if (!EqualsNoCase(name, kRunValue) || parts.size() != runKey.size())
        return false;
    for (size_t i = 0; i < parts.size(); ++i)
        if (!EqualsNoCase(parts[i], runKey[i]))
            return false;
    return true;
}

// True for the Run key itself and for each key above it, since deleting a parent takes Run with
// it: "Software\Microsoft" matches the first two of the five components. A longer path lies below
// Run or elsewhere and is false; a path with no components is true.
bool HoldsRunValue(std::string_view path) {
    static const std::vector<std::string> runKey = SplitKeyPath(kRunKey);
    const std::vector<std::string> parts = SplitKeyPath(path);
    if (parts.size() > runKey.size())
        return false;
    for (size_t i = 0; i < parts.size(); ++i)
        if (!EqualsNoCase(parts[i], runKey[i]))
            return false;
    return true;
}

fs::path AutostartFolder() {
    // Variables that are set but empty count as unset. The writer and the reader both ask here, so
    // they agree on the folder as long as the environment stays the same.
    if (const char* over = std::getenv("ZEVA_AUTOSTART_DIR"); over && *over)
        return over;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return fs::path(xdg) / "autostart";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/tmp") / ".config" / "autostart";
}

namespace {

// The first argument of an Exec value, its escapes undone: those of a string value first, then
// the quoting of the command line, then the doubled "%" of the field codes.
std::optional<std::string> FirstExecArgument(std::string_view value) {
    // The value "\\$5%%" "hidden" becomes "\$5%%" "hidden" in this step, $5%% once the quoting is
    // undone, and $5% at the end. A lone backslash at the end of the value is kept.
    std::string line;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            line.push_back(value[i]);
            continue;
        }
        const char next = value[++i];
        line.push_back(next == 's'   ? ' '
                       : next == 'n' ? '\n'
                       : next == 't' ? '\t'
                       : next == 'r' ? '\r'
                                     : next);
    }
    std::string arg;
    size_t i = 0;
    if (!line.empty() && line[0] == '"') {
        for (i = 1; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size())
                ++i;
            arg.push_back(line[i]);
        }
        if (i == line.size())
            return std::nullopt;  // no closing quote
    } else {
        arg = line.substr(0, line.find(' '));
    }
    std::string out;
    for (size_t k = 0; k < arg.size(); ++k) {
        out.push_back(arg[k]);
        if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%')
            ++k;
    }
    return out;
}

}  // namespace

bool AutostartStarts(const fs::path& program) {
    // An entry is a few lines; anything larger is none of ours.
    constexpr size_t kMaxEntryBytes = 64u << 10;
    LocalFile read = ReadLocalFile(AutostartFolder() / kAutostartFile, kMaxEntryBytes);
    if (read.status != LocalFile::Status::Read)
        return false;
    // An entry with neither of the two switch keys counts as enabled.
    bool inEntry = false, enabled = true;
    std::optional<std::string> exec;
    std::istringstream in(read.bytes);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with("[")) {
            // Other groups of a desktop file can hold Exec keys too, so keys count only while the
            // main group is open.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!inEntry || eq == std::string::npos)
            continue;
        // For a text of spaces only, the first erase empties it and the second starts at npos + 1,
        // which is 0, so the result is an empty string.
        auto trim = [](std::string t) {
            t.erase(0, t.find_first_not_of(' '));
            t.erase(t.find_last_not_of(' ') + 1);
            return t;
        };
        const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (key == "Exec" && !exec)
            exec = value;
        else if ((key == "Hidden" && value == "true") ||
                 (key == "X-GNOME-Autostart-enabled" && value == "false"))
            enabled = false;
    }
    std::optional<std::string> first = exec ? FirstExecArgument(*exec) : std::nullopt;
    if (!enabled || !first || first->empty())
        return false;
    std::error_code ec;
    // Equal paths match even when the file is missing. Otherwise the files themselves are
    // compared, which sees through links; an error there counts as a different program.
    return fs::path(*first) == program || fs::equivalent(*first, program, ec);
}

}  // namespace zeva::platform
