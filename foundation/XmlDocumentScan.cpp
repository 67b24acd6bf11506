// CXmlDocument: the node scanner and the attribute reader.
#include "foundation/XmlDocumentInternal.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace xml_internal {
namespace {

std::string Incorrect(const char* word, uint32_t offset) {
    return std::string("Incorrect ") + word + " at offset " + std::to_string(offset);
}

// Offset of the first ">" at or after `from` that is outside single and double quotes.
size_t FindGtOutsideQuotes(std::string_view s, size_t from) {
    char quote = 0;
    for (size_t i = from; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// An erroneous node runs on to the next ">" outside quotes, or up to the next "<".
uint32_t ErrorNodeEnd(std::string_view s, size_t from) {
    char quote = 0;
    size_t i = from;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '<')
            break;
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return static_cast<uint32_t>(i + 1);
        }
    }
    return static_cast<uint32_t>(i);
}

}  // namespace

bool IsOneOf(char c, const char* set) {
    return c != '\0' && strchr(set, c) != nullptr;
}

bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' || c == '_' ||
           static_cast<unsigned char>(c) > 'z';
}

XmlNodeToken ScanNode(std::string_view s, uint32_t off) {
    XmlNodeToken t;
    t.offset = off;
    const size_t n = s.size();
    if (off >= n) {
        t.type = -2;
        return t;
    }
    auto unterminated = [&](const char* kind) {
        t.type = -1;
        t.length = static_cast<uint32_t>(n - off);
        t.text = std::string(kind) + " at offset " + std::to_string(off) + " unterminated";
        return t;
    };
    auto error = [&](const char* word, uint32_t reported, size_t from) {
        t.type = -1;
        t.text = Incorrect(word, reported);
        t.length = ErrorNodeEnd(s, from) - off;
        return t;
    };
    auto endAt = [&](size_t found, size_t tail, int type, const char* kind) {
        if (found == std::string_view::npos)
            return unterminated(kind);
        t.type = type;
        t.length = static_cast<uint32_t>(found + tail - off);
        return t;
    };

    if (s[off] != '<') {
        bool text = false;
        size_t i = off;
        while (i < n && s[i] != '<') {
            char c = s[i++];
            if (!IsWs(c)) {
                text = true;
                if (c == '>')
                    break;
            }
        }
        t.type = text ? CXmlDocument::MNT_TEXT : CXmlDocument::MNT_WHITESPACE;
        t.length = static_cast<uint32_t>(i - off);
        return t;
    }
    if (off + 1 >= n)
        return unterminated("tag");
    const char c = s[off + 1];
    if (c == '/') {
        size_t i = off + 2;
        while (i < n && !IsWs(s[i]) && s[i] != '/' && s[i] != '>')
            ++i;
        t.nameStart = off + 2;
        t.nameEnd = static_cast<uint32_t>(i);
        return endAt(s.find('>', off + 2), 1, 0, "Element end tag");
    }
    if (c == '?') {
        size_t end = s.find("?>", off + 2);
        size_t limit = end == std::string_view::npos ? n : end;
        size_t i = off + 2;
        while (i < limit && !IsWs(s[i]) && s[i] != '/' && s[i] != '>')
            ++i;
        t.text.assign(s.substr(off + 2, i - off - 2));
        return endAt(end, 2, CXmlDocument::MNT_PROCESSING_INSTRUCTION, "Processing instruction");
    }
    if (c == '!') {
        if (off + 2 >= n)
            return unterminated("tag");
        const char d = s[off + 2];
        if (d == '-') {
            if (off + 3 >= n)
                return unterminated("Comment");
            if (s[off + 3] != '-')
                return error("comment tag", off, off + 1);
            return endAt(s.find("-->", off + 4), 3, CXmlDocument::MNT_COMMENT, "Comment");
        }
        if (d == '[') {
            if (off + 3 >= n)
                return unterminated("CDATA Section");
            if (s[off + 3] != 'C')
                return error("tag", off, off + 1);
            return endAt(s.find("]]>", off + 3), 3, CXmlDocument::MNT_CDATA_SECTION, "CDATA Section");
        }
        if (d == 'E' || d == 'A' || d == 'N') {
            return endAt(FindGtOutsideQuotes(s, off + 2), 1, CXmlDocument::MNT_DOCUMENT_TYPE, "Doctype");
        }
        if (d != 'D')
            return error("! tag", off, off + 1);
        // A document type declaration: its internal subset may hold declarations, comments and
        // instructions of its own, whose ">" do not end it.
        size_t i = off + 2;
        uint32_t lastGt = off;
        while (true) {
            if (i >= n)
                return unterminated("Doctype");
            if (s[i] == '>') {
                t.type = CXmlDocument::MNT_DOCUMENT_TYPE;
                t.length = static_cast<uint32_t>(i + 1 - off);
                return t;
            }
            if (s[i] != '<') {
                ++i;
                continue;
            }
            if (i + 1 >= n)
                return unterminated("Doctype");
            size_t end = std::string_view::npos, tail = 0;
            if (s[i + 1] == '?') {
                end = s.find("?>", i + 2);
                tail = 2;
            } else if (s[i + 1] == '!') {
                if (i + 2 >= n)
                    return unterminated("Doctype");
                const char e = s[i + 2];
                if (e == '-') {
                    if (i + 3 >= n)
                        return unterminated("Doctype");
                    if (s[i + 3] != '-')
                        return error("comment tag", lastGt, i + 1);
                    end = s.find("-->", i + 4);
                    tail = 3;
                } else if (e == '[') {
                    if (i + 3 >= n)
                        return unterminated("Doctype");
                    if (s[i + 3] != 'C')
                        return error("tag", lastGt, i + 1);
                    end = s.find("]]>", i + 3);
                    tail = 3;
                } else if (e == 'E' || e == 'A' || e == 'N' || e == 'D') {
                    end = FindGtOutsideQuotes(s, i + 2);
                    tail = 1;
                } else {
                    return error("! tag", lastGt, i + 1);
                }
            } else {
                return error("tag name character", lastGt, i + 1);
            }
            if (end == std::string_view::npos)
                return unterminated("Doctype");
            i = end + tail;
            lastGt = static_cast<uint32_t>(i - 1);
        }
    }
    if (!IsNameStart(c))
        return error("tag name character", off, off + 1);

    size_t nameEnd = off + 1;
    while (nameEnd < n && !IsWs(s[nameEnd]) && s[nameEnd] != '/' && s[nameEnd] != '>')
        ++nameEnd;
    size_t gt = FindGtOutsideQuotes(s, off + 1);
    if (gt == std::string_view::npos)
        return unterminated("Element tag");
    t.type = CXmlDocument::MNT_ELEMENT;
    t.length = static_cast<uint32_t>(gt + 1 - off);
    t.text.assign(s.substr(off + 1, nameEnd - off - 1));
    if (s[gt - 1] == '/') {
        size_t b = gt - 2;
        char before = s[b];
        t.empty = IsWs(before) || before == '"' || before == '\'' || b + 1 == nameEnd;
    }
    return t;
}

int TokenNodeType(const XmlNodeToken& t) {
    if (t.type == 0)
        return CXmlDocument::MNT_LONE_END_TAG;
    if (t.type == -1)
        return CXmlDocument::MNT_NODE_ERROR;
    return t.type;
}

std::string_view ElementName(std::string_view s, uint32_t start, uint32_t startTagLength) {
    size_t end = std::min<size_t>(s.size(), size_t(start) + startTagLength);
    size_t i = start + 1;
    while (i < end && !IsOneOf(s[i], " \t\n\r<>=\\/?!"))
        ++i;
    return s.substr(start + 1, i - start - 1);
}

bool NameMatches(std::string_view name, const char* asked) {
    if (!asked || !*asked)
        return true;
    size_t len = strlen(asked);
    if (len < name.size() || memcmp(asked, name.data(), name.size()) != 0)
        return false;
    return len == name.size() || IsOneOf(asked[name.size()], " =/[]");
}

uint32_t ScanAttributes(std::string_view s, uint32_t from, uint32_t end, std::vector<AttrToken>* out) {
    end = static_cast<uint32_t>(std::min<size_t>(end, s.size()));
    uint32_t i = from;
    bool first = true;
    auto quotedEnd = [&](uint32_t open) {
        uint32_t j = open + 1;
        while (j < end && s[j] != s[open])
            ++j;
        return j;
    };
    while (true) {
        while (i < end && IsWs(s[i]))
            ++i;
        if (i >= end)
            return i;
        char c = s[i];
        if (c == '/' || c == '>' || c == '?')
            return i;
        AttrToken a;
        if (c == '"' || c == '\'') {
            uint32_t j = quotedEnd(i);
            a.nameStart = i + 1;
            a.nameEnd = j;
            i = j < end ? j + 1 : end;
        } else {
            a.nameStart = i;
            while (i < end && !IsOneOf(s[i], "= \t\n\r>/?"))
                ++i;
            a.nameEnd = i;
        }
        uint32_t k = i;
        while (k < end && IsWs(s[k]))
            ++k;
        if (k < end && s[k] == '=') {
            ++k;
            while (k < end && IsWs(s[k]))
                ++k;
            a.hasValue = true;
            if (k < end && (s[k] == '"' || s[k] == '\'')) {
                uint32_t j = quotedEnd(k);
                a.quoted = j < end;
                a.valueStart = k + 1;
                a.valueEnd = j;
                i = j < end ? j + 1 : end;
            } else {
                a.valueStart = k;
                while (k < end && !IsWs(s[k]) && s[k] != '>')
                    ++k;
                a.valueEnd = k;
                i = k;
            }
        } else {
            a.valueStart = a.nameStart;
            a.valueEnd = a.nameEnd;
        }
        if (first) {
            first = false;
        } else if (out) {
            out->push_back(a);
        }
    }
}

}  // namespace xml_internal
