#include "platform/ini/Ini.h"

#include "platform/codepage/CodePage.h"
#include "platform/paths/FileSafety.h"
#include "platform/paths/Paths.h"
#include "platform/text/AsciiText.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace zeva::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Settings and key files take a few kilobytes; a file this large is none of them.
constexpr std::size_t kMaxIniFileBytes = 1u << 20;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b) {
    return EqualsNoCase(Trim(a), Trim(b));
}

// One line of a file, taken apart.
struct ParsedLine {
    enum Kind { kBlank, kComment, kSection, kEntry } kind = kBlank;
    std::string_view name;                  // section name or key, trimmed
    std::optional<std::string_view> value;  // entry value, trimmed
};

ParsedLine ParseLine(std::string_view raw) {
    ParsedLine p;
    std::string_view t = Trim(raw);
    if (t.empty())
        return p;
    if (t.front() == ';') {
        p.kind = ParsedLine::kComment;
    } else if (t.front() == '[') {
        p.kind = ParsedLine::kSection;
        t.remove_prefix(1);
        size_t close = t.find(']');
        p.name = Trim(close == std::string_view::npos ? t : t.substr(0, close));
    } else {
        p.kind = ParsedLine::kEntry;
        size_t eq = t.find('=');
        if (eq == std::string_view::npos) {
            p.name = t;
        } else {
            p.name = Trim(t.substr(0, eq));
            p.value = Trim(t.substr(eq + 1));
        }
    }
    return p;
}

// Splits text into lines, each with its line end (the last one may have none).
std::vector<std::string_view> SplitKeepingEnds(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(0, len));
        text.remove_prefix(len);
    }
    return lines;
}

// A profile file is read only when it is a regular file of a sane size; otherwise it counts as
// missing (and is never written over), told once in the log.
std::optional<std::string> ReadAll(const fs::path& file) {
    LocalFile read = ReadLocalFile(file, kMaxIniFileBytes);
    if (read.status == LocalFile::Status::Refused)
        ReportIgnoredFile(file, read.why);
    if (read.status != LocalFile::Status::Read)
        return std::nullopt;
    return std::move(read.bytes);
}

// The file's text as UTF-8, without a byte-order mark.
std::string DecodeFile(std::string_view bytes) {
    if (bytes.substr(0, kBom.size()) == kBom)
        bytes.remove_prefix(kBom.size());
    return IsValidUtf8(bytes) ? std::string(bytes) : GbkToUtf8(bytes);
}

// The file keeps its mode (a new one gets 0644) whatever the umask.
bool WriteAtomically(const fs::path& file, const std::string& bytes) {
    const fs::path target = file.parent_path().empty() ? fs::path(".") / file : file;
    struct stat st {};
    const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    return WriteReplacing(target, bytes, 0600, mode) == ReplaceResult::Written;
}

}  // namespace

IniFile IniFile::Parse(std::string_view bytes) {
    IniFile ini;
    std::string text = DecodeFile(bytes);
    Section* current = nullptr;
    for (std::string_view raw : SplitKeepingEnds(text)) {
        ParsedLine p = ParseLine(raw);
        switch (p.kind) {
            case ParsedLine::kSection:
                ini.sections_.push_back(Section{std::string(p.name), {}});
                current = &ini.sections_.back();
                break;
            case ParsedLine::kEntry:
                // Lines before the first section belong to none and cannot be read.
                if (current) {
                    Line line{std::string(p.name), std::nullopt};
                    if (p.value)
                        line.value = std::string(*p.value);
                    current->lines.push_back(std::move(line));
                }
                break;
            default:
                break;
        }
    }
    return ini;
}

std::optional<IniFile> IniFile::Load(const fs::path& file) {
    std::optional<std::string> bytes = ReadAll(file);
    if (!bytes)
        return std::nullopt;
    return Parse(*bytes);
}

std::optional<fs::path> SettingsFilePath(std::string_view text, std::string_view tail) {
    if (std::optional<fs::path> native = NativePath(text))
        return native;
    std::string written(text);
    std::replace(written.begin(), written.end(), '\\', '/');
    const fs::path file(written);
    std::error_code ec;
    const fs::path target =
        fs::is_symlink(fs::symlink_status(file, ec)) ? fs::read_symlink(file, ec) : fs::path();
    ReportIgnoredFile(file, (target.empty() ? std::string("leads out of its folder")
                                            : "is a link out of its folder, to " + target.string()) +
                                std::string(tail));
    return std::nullopt;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
    for (const Section& s : sections_)
        if (SameName(s.name, name))
            return &s;
    return nullptr;
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(section);
    if (!s)
        return std::nullopt;
    for (const Line& line : s->lines) {
        if (!SameName(line.key, key))
            continue;
        std::string v = line.value.value_or(std::string());
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    }
    return std::nullopt;
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view def) const {
    std::optional<std::string> v = Find(section, key);
    return v ? *v : std::string(def);
}

int IniFile::GetInt(std::string_view section, std::string_view key, int def) const {
    std::optional<std::string> v = Find(section, key);
    if (!v || v->empty())
        return def;
    std::string_view s = *v;
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    unsigned base = 10;
    if (i + 1 < s.size() && s[i] == '0') {
        char p = AsciiLower(s[i + 1]);
        if (p == 'x')
            base = 16;
        if (p == 'o')
            base = 8;
        if (p == 'b')
            base = 2;
        if (base != 10)
            i += 2;
    }
    uint32_t result = 0;
    for (; i < s.size(); ++i) {
        char c = AsciiLower(s[i]);
        unsigned digit = (c >= '0' && c <= '9')   ? static_cast<unsigned>(c - '0')
                         : (c >= 'a' && c <= 'f') ? static_cast<unsigned>(c - 'a' + 10)
                                                  : 99;
        if (digit >= base)
            break;
        result = result * base + digit;
    }
    if (negative)
        result = 0u - result;
    return static_cast<int>(result);
}

std::vector<std::string> IniFile::GetSection(std::string_view section) const {
    std::vector<std::string> out;
    const Section* s = FindSection(section);
    if (!s)
        return out;
    for (const Line& line : s->lines)
        out.push_back(line.value ? line.key + "=" + *line.value : line.key);
    return out;
}

bool WriteIniString(const fs::path& file, std::string_view section, std::string_view key,
                    std::string_view value) {
    // A name is written exactly as given or not at all: one the reader would take otherwise (cut
    // at a "]" or "=", trimmed of blanks or a line break, split over two lines) could name another
    // section or key, whose lines the write would then change.
    auto hasBreak = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
    auto exactName = [](std::string_view s) {
        if (s.empty() || Trim(s).size() != s.size())
            return false;
        for (unsigned char c : s)
            if (c < 0x20 || c == 0x7F)
                return false;
        return true;
    };
    if (!exactName(section) || !exactName(key) || hasBreak(value) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
        key.front() == '[' || key.front() == ';')
        return false;

    std::error_code ec;
    std::string bytes;
    if (fs::exists(fs::symlink_status(file, ec))) {
        std::optional<std::string> read = ReadAll(file);
        if (!read)
            return false;
        bytes = std::move(*read);
    }

    std::string_view body = bytes;
    std::string bom;
    if (body.substr(0, kBom.size()) == kBom) {
        bom = std::string(kBom);
        body.remove_prefix(kBom.size());
    }
    const bool gbk = !IsValidUtf8(body);
    const std::string eol = body.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    auto encode = [gbk](std::string_view s) { return gbk ? Utf8ToGbk(s) : std::string(s); };
    // A character that GBK lacks would be dropped: the written line would name another section or
    // key, or hold another value, than the caller asked for.
    if (gbk) {
        for (std::string_view text : {section, key, value})
            if (GbkToUtf8(Utf8ToGbk(text)) != text)
                return false;
    }

    std::vector<std::string> lines;
    for (std::string_view l : SplitKeepingEnds(body))
        lines.emplace_back(l);
    if (!lines.empty() && lines.back().back() != '\n')
        lines.back() += eol;

    // Locate the first section of the name and, in it, the first line of the key.
    std::optional<size_t> header, keyLine;
    size_t lastContent = 0;  // last non-blank line of the section (the header at least)
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string text = gbk ? GbkToUtf8(lines[i]) : lines[i];
        ParsedLine p = ParseLine(text);
        if (p.kind == ParsedLine::kSection) {
            if (header)
                break;
            if (SameName(p.name, section))
                header = lastContent = i;
            continue;
        }
        if (!header)
            continue;
        if (p.kind != ParsedLine::kBlank)
            lastContent = i;
        if (p.kind == ParsedLine::kEntry && SameName(p.name, key)) {
            keyLine = i;
            break;
        }
    }

    if (keyLine) {
        std::string text = gbk ? GbkToUtf8(lines[*keyLine]) : lines[*keyLine];
        std::string_view name = ParseLine(text).name;
        lines[*keyLine] = encode(std::string(name) + "=" + std::string(value)) + eol;
    } else if (header) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastContent + 1),
                     encode(std::string(key) + "=" + std::string(value)) + eol);
    } else {
        lines.push_back(encode("[" + std::string(section) + "]") + eol);
        lines.push_back(encode(std::string(key) + "=" + std::string(value)) + eol);
    }

    std::string out = bom;
    for (const std::string& l : lines)
        out += l;
    return WriteAtomically(file, out);
}

}  // namespace zeva::platform
