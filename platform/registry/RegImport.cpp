/*
 * Imports registry scripts in two stages. ImportRegText first decodes the bytes, splits them into
 * lines and parses them into a list of operations; only when the whole script has parsed does it
 * replay the list in one registry update, so a syntax error on any line leaves the registry
 * untouched. The small parsers return nullopt for bad input, and ImportRegText turns that into a
 * message with the line number. ImportRegFile only loads the bytes and passes them on.
 */
#include "platform/registry/RegImport.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <variant>
#include <vector>

#include "platform/paths/Paths.h"
#include "platform/text/AsciiText.h"

namespace zeva::platform {

namespace {

// UTF-16LE bytes to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes) {
    std::string out;
    auto put = [&](uint32_t cp) { AppendUtf8(out, cp); };
    // The division drops an odd last byte, so unit() stays within the text for each index below n.
    size_t n = bytes.size() / 2;
    auto unit = [&](size_t i) {
        // The low byte comes first. Going through uint8_t stops bytes from 0x80 up from being
        // sign-extended into the upper bits.
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[2 * i])) |
               (static_cast<uint32_t>(static_cast<uint8_t>(bytes[2 * i + 1])) << 8);
    };
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            // Each half of a pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
            // = 0x1F600. The extra step of i skips the second half.
            put(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            put(0xFFFD);
        } else {
            put(u);
        }
    }
    return out;
}

// The operations own their texts, because they are replayed after the parsing loop and its views
// are done. An empty name in the value operations stands for the key's default value, written "@"
// in a script.
struct CreateKeyOp {
    RegRoot root;
    std::string path;
};
struct DeleteKeyOp {
    RegRoot root;
    std::string path;
};
struct SetValueOp {
    RegRoot root;
    std::string path, name;
    RegValue value;
};
struct DeleteValueOp {
    RegRoot root;
    std::string path, name;
};
using Op = std::variant<CreateKeyOp, DeleteKeyOp, SetValueOp, DeleteValueOp>;

// Returns a view into the caller's text, which must outlive it. The carriage return is dropped at
// the end only, where a last line without a newline may still have one.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Reads a quoted text at the start of `s` (which begins with '"'); moves `s` past the closing quote.
std::optional<std::string> QuotedText(std::string_view& s) {
    std::string out;
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out.push_back(s[++i]);
        } else if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        } else {
            out.push_back(c);
        }
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> HexList(std::string_view s) {
    std::vector<uint8_t> out;
    s = Trim(s);
    // An empty list is valid and means a value with no data.
    if (s.empty())
        return out;
    size_t i = 0;
    while (true) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        // Places past the end count as -1, so a missing digit fails like a wrong one. Each byte
        // needs exactly two digits: "01, ff," gives 1 and 255, while "1,2" is refused.
        int hi = i < s.size() ? HexDigitValue(s[i]) : -1;
        int lo = i + 1 < s.size() ? HexDigitValue(s[i + 1]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        if (i == s.size())
            return out;
        if (s[i] != ',')
            return std::nullopt;
        ++i;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        if (i == s.size())
            return out;  // a trailing comma
    }
}

// Blank lines are kept, so that an index into the result matches the line in the file for error
// messages. A final newline adds no empty line after it.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            if (!cur.empty() && cur.back() == '\r')
                cur.pop_back();
            lines.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty())
        lines.push_back(cur);
    return lines;
}

// `line` is the zero-based index into the lines; the message counts from one.
RegImportResult Fail(size_t line, const std::string& what) {
    return {false, "line " + std::to_string(line + 1) + ": " + what};
}

}  // namespace

RegImportResult ImportRegText(Registry& registry, std::string_view bytes) {
    std::string text;
    // The byte order mark decides the decoding: FF FE means UTF-16LE and EF BB BF means UTF-8, and
    // the mark itself is cut off. Without either, the bytes are taken as they are.
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
        static_cast<uint8_t>(bytes[1]) == 0xFE) {
        text = Utf16LeToUtf8(bytes.substr(2));
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        text = std::string(bytes.substr(3));
    } else {
        text = std::string(bytes);
    }
    std::vector<std::string> lines = SplitLines(text);

    size_t i = 0;
    while (i < lines.size() && Trim(lines[i]).empty())
        ++i;
    if (i == lines.size())
        return Fail(0, "empty file");
    // Remembers which header was found, because it sets how the text in hex(2) and hex(7) data is
    // encoded. The header must match exactly, including case.
    bool unicode;
    std::string_view header = Trim(lines[i]);
    if (header == "Windows Registry Editor Version 5.00")
        unicode = true;
    else if (header == "REGEDIT4")
        unicode = false;
    else
        return Fail(i, "not a registry script");

    std::vector<Op> ops;
    bool inKey = false;
    // root and path mean something only while inKey is true; this first value is a filler that no
    // operation receives.
    RegRoot root = RegRoot::LocalMachine;
    std::string path;
    bool skipping = false;  // values after a deleted key are ignored

    for (++i; i < lines.size(); ++i) {
        std::string_view line = Trim(lines[i]);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // A line holding only "[" fails here too, so the line has at least two characters when
            // the brackets are cut off below.
            if (line.back() != ']')
                return Fail(i, "unterminated key line");
            std::string_view inner = Trim(line.substr(1, line.size() - 2));
            bool remove = !inner.empty() && inner[0] == '-';
            if (remove)
                inner.remove_prefix(1);
            // For [-HKEY_CURRENT_USER\Software\X] the minus is already gone, the part before the
            // first backslash names the root and "Software\X" is the key path. Without a backslash
            // the whole text is the root and the path is empty.
            size_t slash = inner.find('\\');
            auto r = ParseRegRoot(inner.substr(0, slash));
            if (!r)
                return Fail(i, "unknown root key");
            std::string sub =
                slash == std::string_view::npos ? std::string() : std::string(inner.substr(slash + 1));
            if (remove) {
                // Tested on the split path rather than the text, so that a path without a real
                // component is refused as well.
                if (SplitKeyPath(sub).empty())
                    return Fail(i, "a root key cannot be deleted");
                ops.push_back(DeleteKeyOp{*r, sub});
                inKey = false;
                skipping = true;
            } else {
                ops.push_back(CreateKeyOp{*r, sub});
                root = *r;
                inKey = true;
                path = sub;
                skipping = false;
            }
            continue;
        }
        if (line[0] != '"' && line[0] != '@')
            return Fail(i, "unexpected line");
        if (skipping)
            continue;
        if (!inKey)
            return Fail(i, "value outside a key");

        std::string name;
        std::string_view rest = line;
        if (line[0] == '@') {
            rest.remove_prefix(1);
        } else {
            // The line is known to start with a quote here, as QuotedText requires. The call moves
            // `rest` on to what follows the name.
            auto n = QuotedText(rest);
            if (!n)
                return Fail(i, "unterminated value name");
            name = *n;
        }
        rest = Trim(rest);
        if (rest.empty() || rest[0] != '=')
            return Fail(i, "missing '='");
        rest = Trim(rest.substr(1));

        if (rest == "-") {
            ops.push_back(DeleteValueOp{root, path, name});
            continue;
        }
        if (!rest.empty() && rest[0] == '"') {
            auto v = QuotedText(rest);
            // Anything but blanks after the closing quote makes the line malformed.
            if (!v || !Trim(rest).empty())
                return Fail(i, "malformed text value");
            ops.push_back(SetValueOp{root, path, name, RegValue::String(*v)});
            continue;
        }
        if (StartsWithNoCase(rest, "dword:")) {
            std::string_view digits = Trim(rest.substr(6));
            // Eight hexadecimal digits fill 32 bits, so the limit keeps the sum below from
            // overflowing. Fewer are fine: "10" gives 16.
            if (digits.empty() || digits.size() > 8)
                return Fail(i, "malformed dword");
            uint32_t v = 0;
            for (char c : digits) {
                if (HexDigitValue(c) < 0)
                    return Fail(i, "malformed dword");
                v = v * 16 + static_cast<uint32_t>(HexDigitValue(c));
            }
            ops.push_back(SetValueOp{root, path, name, RegValue::Dword(v)});
            continue;
        }
        if (StartsWithNoCase(rest, "hex")) {
            std::string_view h = rest.substr(3);
            // Plain "hex:" means binary data; a number in parentheses replaces this type.
            uint32_t type = static_cast<uint32_t>(RegType::Binary);
            if (!h.empty() && h[0] == '(') {
                size_t close = h.find(')');
                // `close` counts from the opening parenthesis: 1 means there is nothing between
                // the two, and 9 means eight digits, the most a 32-bit type can hold. "(7)" has
                // its closing one at 2 and gives type 7.
                if (close == std::string_view::npos || close == 1 || close > 9)
                    return Fail(i, "malformed hex type");
                type = 0;
                for (char c : h.substr(1, close - 1)) {
                    if (HexDigitValue(c) < 0)
                        return Fail(i, "malformed hex type");
                    type = type * 16 + static_cast<uint32_t>(HexDigitValue(c));
                }
                h.remove_prefix(close + 1);
            }
            if (h.empty() || h[0] != ':')
                return Fail(i, "malformed hex value");
            std::string list(Trim(h.substr(1)));
            // Reading on moves i forward, so the first line is kept for the error messages.
            size_t first = i;
            // A trailing backslash continues the list on the next line.
            while (!list.empty() && list.back() == '\\') {
                // The backslash is removed before the next line is joined on: "01,\" followed by "
                // 02" becomes "01,02". The outer loop then goes on after the last line used.
                list.pop_back();
                if (++i >= lines.size())
                    return Fail(first, "unterminated hex list");
                list += std::string(Trim(lines[i]));
            }
            auto data = HexList(list);
            if (!data)
                return Fail(first, "malformed hex list");
            RegType t = static_cast<RegType>(type);
            // Scripts with the version 5.00 header write these two types as UTF-16LE, so they are
            // recoded to UTF-8, null terminators included: 61 00 00 00 becomes 61 00. Under
            // REGEDIT4, and for other types, the bytes stay as listed.
            if (unicode && (t == RegType::ExpandString || t == RegType::MultiString)) {
                std::string utf8 = Utf16LeToUtf8(
                    std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
                data->assign(utf8.begin(), utf8.end());
            }
            ops.push_back(SetValueOp{root, path, name, RegValue::Binary(std::move(*data), t)});
            continue;
        }
        return Fail(i, "unknown value form");
    }

    bool applied = registry.Update([&](RegTransaction& t) {
        // The order of the script must be kept: a key that is deleted and then listed again has to
        // lose its old content before its new values are set.
        for (auto& op : ops) {
            if (auto* c = std::get_if<CreateKeyOp>(&op))
                t.CreateKey(c->root, c->path);
            else if (auto* d = std::get_if<DeleteKeyOp>(&op))
                t.DeleteKey(d->root, d->path);
            else if (auto* s = std::get_if<SetValueOp>(&op))
                t.SetValue(s->root, s->path, s->name, s->value);
            else if (auto* dv = std::get_if<DeleteValueOp>(&op))
                t.DeleteValue(dv->root, dv->path, dv->name);
        }
        return true;
    });
    if (!applied)
        return {false, "the registry could not be written"};
    return {true, {}};
}

RegImportResult ImportRegFile(Registry& registry, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {false, "cannot open " + file.string()};
    // The bytes are passed on undecoded, since ImportRegText looks for the byte order mark itself.
    // The extra parentheses keep this line from being parsed as a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ImportRegText(registry, bytes);
}

}  // namespace zeva::platform
