/*
 * Turns the controls' small tag language into Qt rich text, or strips it to plain text. Both
 * public functions walk the text once and ask ParseTag at each '<'; what it rejects is kept as
 * ordinary characters. MarkupToHtml keeps a stack of open tags so that the spans it writes are
 * properly nested, then makes a second pass over the finished HTML to protect spaces. That pass
 * relies on AppendEscaped having replaced every '<' and '>' of the text, so that the ones left
 * belong to generated tags.
 */
#include "platform/dui/Markup.h"

#include <cctype>
#include <system_error>

#include "platform/paths/Paths.h"

namespace zeva::platform::dui {

namespace {

// Quotes are escaped as well because Escaped also fills the src attribute of a picture. A newline
// becomes a break, since rich text would show it as a mere space.
void AppendEscaped(std::string& out, char c) {
    switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '\n':
            out += "<br/>";
            break;
        default:
            out.push_back(c);
    }
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text)
        AppendEscaped(out, c);
    return out;
}

// Strips spaces only; tabs and newlines stay. A text of nothing but spaces gives an empty string.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// Accepts '#' followed by exactly 6 or 8 hex digits. The caller uses the last six, so "#FF112233"
// and "#112233" give the same colour.
bool IsColour(const std::string& v) {
    if (v.size() != 7 && v.size() != 9)
        return false;
    if (v[0] != '#')
        return false;
    for (size_t i = 1; i < v.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(v[i])))
            return false;
    return true;
}

// A family name goes inside a quoted style value; keep only what a font name holds.
std::string SafeFamily(const std::string& family) {
    // Quotes and semicolons would end the style value early, and the other dropped characters have
    // a meaning in HTML or CSS.
    std::string out;
    for (char c : family)
        if (c != '\'' && c != '"' && c != ';' && c != '<' && c != '>' && c != '&' && c != '\\')
            out.push_back(c);
    return out;
}

struct Tag {
    char name = 0;  // 'f', 'c', 'b', 'u', 'i', 'n'
    bool closing = false;
    std::string argument;
};

// Parses the tag that starts at text[pos] ('<'); returns false when it is no tag we know.
bool ParseTag(const std::string& text, size_t pos, Tag& tag, size_t& end) {
    // The tag ends at the first '>', and its name must be one letter followed by nothing or a
    // space: "f 2" gives name 'f' and argument "2", while "font" is rejected. Both `end` and
    // `tag.closing` may already be written when the result is false, so callers use them only on
    // success and start each try with a fresh Tag.
    end = text.find('>', pos);
    if (end == std::string::npos)
        return false;
    std::string body = text.substr(pos + 1, end - pos - 1);
    if (!body.empty() && body[0] == '/') {
        tag.closing = true;
        body.erase(0, 1);
    }
    if (body.empty())
        return false;
    char name = body[0];
    if (name != 'f' && name != 'c' && name != 'b' && name != 'u' && name != 'i' && name != 'n')
        return false;
    if (body.size() > 1 && body[1] != ' ')
        return false;
    tag.name = name;
    tag.argument = body.size() > 1 ? Trim(body.substr(1)) : std::string();
    return true;
}

}  // namespace

std::string MarkupToHtml(const std::string& markup, const std::vector<MarkupFont>& fonts,
                         const std::filesystem::path& imageFolder) {
    std::string out;
    std::vector<char> open;  // tags opened and not yet closed, innermost last
    size_t i = 0;
    while (i < markup.size()) {
        char c = markup[i];
        Tag tag;
        size_t end = 0;
        // A '<' that starts no known tag is written escaped and only that one character is
        // consumed, so the text after it is scanned again for tags.
        if (c != '<' || !ParseTag(markup, i, tag, end)) {
            AppendEscaped(out, c);
            ++i;
            continue;
        }
        i = end + 1;
        if (tag.name == 'n') {
            if (!tag.closing)
                out += "<br/>";
            continue;
        }
        if (tag.closing) {
            // Close up to the matching tag; a stray closing tag is dropped.
            size_t k = open.size();
            // After the loop k is one past the innermost matching tag, or 0 when there is none.
            // For "<b><u>x</b>" the stack is b, u and k ends at 1, so the loop below closes u and
            // then b.
            while (k > 0 && open[k - 1] != tag.name)
                --k;
            if (k == 0)
                continue;
            while (open.size() >= k) {
                char t = open.back();
                open.pop_back();
                out += t == 'b' ? "</b>" : t == 'u' ? "</u>" : "</span>";
            }
            continue;
        }
        switch (tag.name) {
            case 'b':
                out += "<b>";
                break;
            case 'u':
                out += "<u>";
                break;
            case 'f': {
                std::string style;
                char* stop = nullptr;
                // The whole argument must be a number inside the font list; "1x", "-1" or an index
                // past the end leaves the style empty. The span is written even then, because the
                // tag goes on the stack and its closing tag will write "</span>".
                long index = std::strtol(tag.argument.c_str(), &stop, 10);
                if (!tag.argument.empty() && *stop == '\0' && index >= 0 &&
                    static_cast<size_t>(index) < fonts.size()) {
                    const MarkupFont& f = fonts[static_cast<size_t>(index)];
                    if (!f.family.empty())
                        style += "font-family:'" + SafeFamily(f.family) + "';";
                    if (f.size > 0)
                        style += "font-size:" + std::to_string(f.size) + "px;";
                    style += f.bold ? "font-weight:bold;" : "font-weight:normal;";
                    if (f.underline)
                        style += "text-decoration:underline;";
                    if (f.italic)
                        style += "font-style:italic;";
                }
                out += "<span style=\"" + style + "\">";
                break;
            }
            case 'c':
                out += IsColour(tag.argument)
                           ? "<span style=\"color:#" + tag.argument.substr(tag.argument.size() - 6) + ";\">"
                           : "<span>";
                break;
            // The span is opened whether or not a picture is found, so the closing tag always has
            // a partner. The error-code form of is_regular_file makes an unreadable path count as
            // no picture instead of throwing.
            case 'i': {
                out += "<span>";
                if (!tag.argument.empty()) {
                    auto file = ResolveUnder(imageFolder, tag.argument);
                    std::error_code ec;
                    if (file && std::filesystem::is_regular_file(*file, ec))
                        out +=
                            "<img src=\"" + Escaped(file->string()) + "\" style=\"vertical-align:middle\"/>";
                }
                break;
            }
            default:
                break;
        }
        open.push_back(tag.name);
    }
    // Tags still open at the end of the text are closed innermost first.
    while (!open.empty()) {
        char t = open.back();
        open.pop_back();
        out += t == 'b' ? "</b>" : t == 'u' ? "</u>" : "</span>";
    }
    // Spaces that align the lines after their icons must not collapse.
    std::string kept;
    // Spaces inside a generated tag separate its attributes and must stay plain; replacing the one
    // in "<span style" would break the tag.
    bool inTag = false;
    for (char ch : out) {
        if (ch == '<')
            inTag = true;
        if (ch == '>')
            inTag = false;
        if (ch == ' ' && !inTag)
            kept += "&nbsp;";
        else
            kept.push_back(ch);
    }
    return kept;
}

// Uses the same ParseTag as MarkupToHtml, so both agree on what is a tag. An opening n becomes a
// newline, other known tags vanish, and a rejected '<' stays in the text.
std::string MarkupPlainText(const std::string& markup) {
    std::string out;
    size_t i = 0;
    while (i < markup.size()) {
        Tag tag;
        size_t end = 0;
        if (markup[i] == '<' && ParseTag(markup, i, tag, end)) {
            if (tag.name == 'n' && !tag.closing)
                out.push_back('\n');
            i = end + 1;
            continue;
        }
        out.push_back(markup[i++]);
    }
    return out;
}

}  // namespace zeva::platform::dui
