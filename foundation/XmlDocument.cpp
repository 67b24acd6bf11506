#include "foundation/XmlDocument.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/paths/Paths.h"
#include "platform/text/AsciiText.h"

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

bool IsWs(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Document bytes may be zero; strchr would match its own terminator for them.
bool IsOneOf(char c, const char* set) {
    return c != '\0' && strchr(set, c) != nullptr;
}

bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' || c == '_' ||
           static_cast<unsigned char>(c) > 'z';
}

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

// Reads exactly one node starting at `off`; the next node starts right after it.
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

// The name of an element as navigation reads it.
std::string_view ElementName(std::string_view s, uint32_t start, uint32_t startTagLength) {
    size_t end = std::min<size_t>(s.size(), size_t(start) + startTagLength);
    size_t i = start + 1;
    while (i < end && !IsOneOf(s[i], " \t\n\r<>=\\/?!"))
        ++i;
    return s.substr(start + 1, i - start - 1);
}

// True when `asked` names `name`: it begins with it and ends there or goes on with one of the
// characters that may follow a name in a query (" ", "=", "/", "[", "]").
bool NameMatches(std::string_view name, const char* asked) {
    if (!asked || !*asked)
        return true;
    size_t len = strlen(asked);
    if (len < name.size() || memcmp(asked, name.data(), name.size()) != 0)
        return false;
    return len == name.size() || IsOneOf(asked[name.size()], " =/[]");
}

struct AttrToken {
    uint32_t nameStart = 0, nameEnd = 0;
    uint32_t valueStart = 0, valueEnd = 0;
    bool hasValue = false;
    bool quoted = false;
};

// Reads the attributes of a start tag or instruction in [from, end). The first name token is the
// tag name (or target) and is skipped. Returns the offset where the scan stopped.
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

// A name that can be written into markup without changing its structure.
bool IsWritableName(const char* name, bool tag) {
    if (!name || !*name)
        return false;
    if (tag && !IsNameStart(name[0]))
        return false;
    for (const char* p = name; *p; ++p) {
        if (IsWs(*p) || IsOneOf(*p, "<>=/?!\\'\"&"))
            return false;
    }
    return true;
}

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// Opens a program path text; on failure `result` says why.
FILE* OpenFile(const std::string& path, const char* mode, std::string& result) {
    auto native = zeva::platform::NativePath(path);
    if (!native) {
        result = ErrnoText(EACCES);
        return nullptr;
    }
    FILE* f = std::fopen(native->c_str(), mode);
    if (!f)
        result = ErrnoText(errno);
    return f;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Document and parser

struct CXmlDocument::Edit {
    uint32_t parent = 0;
    uint32_t ref = 0;
    bool nodeCurrent = false;
    bool before = false;
    bool noLines = false;
    bool replaceContent = false;
    std::string markup;
    uint32_t offset = 0;  // out: where the markup now starts
};

CXmlDocument::CXmlDocument(const char* text) {
    SetDocument(text);
}

CXmlDocument::CXmlDocument(const CXmlDocument& other) = default;

CXmlDocument& CXmlDocument::operator=(const CXmlDocument& other) = default;

CXmlDocument::~CXmlDocument() = default;

void CXmlDocument::SetDocument(const char* text) {
    SetDocument(std::string_view(text ? text : ""));
}

void CXmlDocument::SetDocument(std::string_view text) {
    m_doc.assign(text);
    m_result.clear();
    Parse();
}

bool CXmlDocument::Parse() {
    std::string prior = m_result;
    m_parent = m_current = m_child = 0;
    ClearNode();
    m_saved.clear();
    m_inUse = 1;
    m_removedHead = 0;
    // Offsets are 32-bit; a text they cannot address is not indexed at all.
    const bool tooLarge = m_doc.size() >= kNone;
    EnsureCapacity(tooLarge ? 8 : static_cast<uint32_t>(m_doc.size() / 64 + 8));
    Rec(0) = XmlElementRecord{};
    if (m_doc.empty()) {
        m_result = "Empty document";
    } else if (tooLarge) {
        m_result = "Document too large";
        Rec(0).flags |= XmlElementRecord::kIllFormed;
    } else {
        uint32_t first = ParseElements(0, m_doc);
        Rec(0).length = static_cast<uint32_t>(m_doc.size());
        if (!first) {
            m_result = "No root element";
        } else {
            Rec(0).firstChild = first;
            if (Rec(first).nextSibling)
                m_result = "Root element has sibling";
        }
    }
    m_parent = m_current = m_child = 0;
    ClearNode();
    if (!prior.empty())
        m_result = m_result.empty() ? prior : prior + ", " + m_result;
    return IsWellFormed();
}

bool CXmlDocument::IsWellFormed() const {
    if (m_capacity == 0)
        return false;
    const XmlElementRecord& doc = Rec(0);
    return !(doc.flags & XmlElementRecord::kIllFormed) && doc.firstChild && !Rec(doc.firstChild).nextSibling;
}

const XmlElementRecord* CXmlDocument::Record(uint32_t pos) const {
    return pos < m_inUse ? &Rec(pos) : nullptr;
}

void CXmlDocument::EnsureCapacity(uint32_t n) {
    if (n == 0)
        n = std::max<uint32_t>(m_inUse + 1, m_inUse + m_inUse / 2);
    if (m_capacity >= n)
        return;
    // Pages hold up to 65536 records; only the last one is sized to the capacity, so growth
    // never moves a record to another position and no allocation exceeds one page.
    while (m_capacity < n) {
        uint32_t page = m_capacity >> kPageBits;
        if (page >= m_pages.size())
            m_pages.emplace_back();
        uint32_t want = std::min<uint32_t>(kPageSize, n - page * kPageSize);
        if (m_pages[page].size() < want)
            m_pages[page].resize(want);
        m_capacity = page * kPageSize + static_cast<uint32_t>(m_pages[page].size());
    }
}

uint32_t CXmlDocument::NewRecord() {
    if (m_inUse >= m_capacity)
        EnsureCapacity(0);
    uint32_t pos = m_inUse++;
    Rec(pos) = XmlElementRecord{};
    return pos;
}

void CXmlDocument::SetMessage(std::string message) {
    if (m_result.empty())
        m_result = std::move(message);
}

void CXmlDocument::ClearNode() {
    m_nodeType = 0;
    m_nodeOffset = 0;
    m_nodeLength = 0;
}

uint32_t CXmlDocument::LastChild(uint32_t parent) const {
    uint32_t first = Rec(parent).firstChild;
    return first ? Rec(first).prevSibling : 0;
}

uint32_t CXmlDocument::PrevSibling(uint32_t pos) const {
    return (Rec(pos).flags & XmlElementRecord::kFirstChild) ? 0 : Rec(pos).prevSibling;
}

uint32_t CXmlDocument::ChildDepth(uint32_t parent) const {
    return parent ? Rec(parent).depth + 1 : 0;
}

uint32_t CXmlDocument::ContentStart(uint32_t pos) const {
    return Rec(pos).start + Rec(pos).startTagLength;
}

uint32_t CXmlDocument::ContentEnd(uint32_t pos) const {
    const XmlElementRecord& r = Rec(pos);
    return std::max(r.start + r.startTagLength, r.start + r.length - r.endTagLength);
}

bool CXmlDocument::IsEmptyElement(uint32_t pos) const {
    const XmlElementRecord& r = Rec(pos);
    return !(r.flags & XmlElementRecord::kNoEndTag) && r.startTagLength == r.length;
}

// Links `pos` under `parent` right after `after`, or as the first child when `after` is 0.
void CXmlDocument::LinkChild(uint32_t parent, uint32_t after, uint32_t pos) {
    XmlElementRecord& r = Rec(pos);
    r.parent = parent;
    uint32_t first = Rec(parent).firstChild;
    if (!after) {
        r.flags |= XmlElementRecord::kFirstChild;
        r.nextSibling = first;
        if (first) {
            r.prevSibling = Rec(first).prevSibling;
            Rec(first).flags &= ~XmlElementRecord::kFirstChild;
            Rec(first).prevSibling = pos;
        } else {
            r.prevSibling = pos;
        }
        Rec(parent).firstChild = pos;
        return;
    }
    r.flags &= ~XmlElementRecord::kFirstChild;
    r.prevSibling = after;
    r.nextSibling = Rec(after).nextSibling;
    Rec(after).nextSibling = pos;
    if (r.nextSibling) {
        Rec(r.nextSibling).prevSibling = pos;
    } else {
        Rec(first).prevSibling = pos;
    }
}

void CXmlDocument::Unlink(uint32_t pos) {
    XmlElementRecord& r = Rec(pos);
    uint32_t parent = r.parent;
    uint32_t first = Rec(parent).firstChild;
    if (pos == first) {
        uint32_t next = r.nextSibling;
        Rec(parent).firstChild = next;
        if (next) {
            Rec(next).flags |= XmlElementRecord::kFirstChild;
            Rec(next).prevSibling = r.prevSibling;
        }
    } else {
        uint32_t prev = r.prevSibling;
        Rec(prev).nextSibling = r.nextSibling;
        if (r.nextSibling) {
            Rec(r.nextSibling).prevSibling = prev;
        } else {
            Rec(first).prevSibling = prev;
        }
    }
    r.nextSibling = 0;
    r.flags &= ~XmlElementRecord::kFirstChild;
}

// Flags the record and its whole subtree as removed and puts them on the removed list. Records
// are never reused, so a stale position can be recognised.
void CXmlDocument::MarkRemoved(uint32_t pos) {
    std::vector<uint32_t> stack{pos};
    while (!stack.empty()) {
        uint32_t p = stack.back();
        stack.pop_back();
        for (uint32_t c = Rec(p).firstChild; c; c = Rec(c).nextSibling)
            stack.push_back(c);
        XmlElementRecord& r = Rec(p);
        r.flags |= XmlElementRecord::kRemoved;
        r.firstChild = 0;
        r.nextSibling = m_removedHead;
        m_removedHead = p;
    }
}

void CXmlDocument::DropSavedPositions() {
    for (auto& bucket : m_saved) {
        std::erase_if(bucket, [&](const XmlSavedPosition& e) {
            return e.position >= m_inUse || (Rec(e.position).flags & XmlElementRecord::kRemoved);
        });
    }
}

uint32_t CXmlDocument::ParseElements(uint32_t parseParent, std::string_view s) {
    m_result.clear();
    std::vector<uint32_t> openPos;  // the open start tags, innermost last
    std::vector<std::string_view> openName;
    openPos.reserve(6);
    openName.reserve(6);
    uint32_t first = 0;
    uint32_t off = 0;
    auto innermost = [&] { return openPos.empty() ? parseParent : openPos.back(); };
    for (;;) {
        XmlNodeToken t = ScanNode(s, off);
        if (t.type == -2)
            break;
        off = t.offset + t.length;
        if (t.type == MNT_ELEMENT) {
            uint32_t pos = NewRecord();
            if (!first)
                first = pos;
            uint32_t parent = innermost();
            XmlElementRecord& r = Rec(pos);
            r.start = t.offset;
            r.startTagLength = t.length;
            r.depth = Rec(parseParent).depth + static_cast<uint32_t>(openPos.size());
            LinkChild(parent, LastChild(parent), pos);
            if (t.empty) {
                Rec(pos).length = t.length;
            } else {
                openPos.push_back(pos);
                openName.push_back(s.substr(t.offset + 1, t.text.size()));
            }
        } else if (t.type == 0) {
            std::string_view name = s.substr(t.nameStart, t.nameEnd - t.nameStart);
            size_t match = openPos.size();
            for (size_t i = openPos.size(); i-- > 0;) {
                if (openName[i] == name) {
                    match = i;
                    break;
                }
            }
            if (match == openPos.size()) {
                Rec(innermost()).flags |= XmlElementRecord::kErrorInside;
                Rec(parseParent).flags |= XmlElementRecord::kIllFormed;
                SetMessage("No start tag for end tag '" + std::string(name) + "' at offset " +
                           std::to_string(t.offset));
                continue;
            }
            if (match + 1 < openPos.size()) {
                SetMessage("End tag '" + std::string(name) + "' at offset " + std::to_string(t.offset + 1) +
                           " does not match start tag '" + std::string(openName.back()) + "' at offset " +
                           std::to_string(Rec(openPos.back()).start));
                CloseUnended(openPos, match + 1, parseParent);
                openName.resize(openPos.size());
            }
            XmlElementRecord& r = Rec(openPos.back());
            r.length = off - r.start;
            r.endTagLength = t.length;
            openPos.pop_back();
            openName.pop_back();
        } else if (t.type == -1) {
            Rec(parseParent).flags |= XmlElementRecord::kIllFormed;
            Rec(innermost()).flags |= XmlElementRecord::kErrorInside;
            SetMessage(t.text);
        }
    }
    if (!openPos.empty()) {
        SetMessage("Element '" + std::string(openName.back()) + "' at offset " +
                   std::to_string(Rec(openPos.back()).start) + " not ended");
        CloseUnended(openPos, 0, parseParent);
    }
    // Elements moved up by the repairs take the depth of their new place. Records were made in
    // document order, so a parent is always settled before its children.
    if (first) {
        for (uint32_t pos = first; pos < m_inUse; ++pos) {
            XmlElementRecord& r = Rec(pos);
            r.depth = r.parent == parseParent ? Rec(parseParent).depth : Rec(r.parent).depth + 1;
        }
    }
    return first;
}

// Closes the open elements open[from..] as having no end tag, innermost first: each ends with its
// start tag, its error-inside flag passes to its parent, and its children follow it as siblings.
// All of them are handled in one pass, so a long run of unclosed elements costs time in
// proportion to the elements moved, not to the square of their number.
void CXmlDocument::CloseUnended(std::vector<uint32_t>& open, size_t from, uint32_t parseParent) {
    const uint32_t parent = from == 0 ? parseParent : open[from - 1];
    bool errorInside = false;
    std::vector<uint32_t> seq;
    for (size_t i = from; i < open.size(); ++i) {
        const uint32_t e = open[i];
        const uint32_t nextOpen = i + 1 < open.size() ? open[i + 1] : 0;  // always e's last child
        seq.push_back(e);
        for (uint32_t c = Rec(e).firstChild; c; c = Rec(c).nextSibling) {
            if (c != nextOpen)
                seq.push_back(c);
        }
        XmlElementRecord& r = Rec(e);
        errorInside |= (r.flags & XmlElementRecord::kErrorInside) != 0;
        r.flags &= ~XmlElementRecord::kErrorInside;
        r.flags |= XmlElementRecord::kNoEndTag;
        r.endTagLength = 0;
        r.length = r.startTagLength;
        r.firstChild = 0;
    }
    Rec(parseParent).flags |= XmlElementRecord::kIllFormed;
    if (errorInside)
        Rec(parent).flags |= XmlElementRecord::kErrorInside;
    // seq[0] is already the parent's last child; the rest follow it.
    for (size_t k = 1; k < seq.size(); ++k) {
        XmlElementRecord& r = Rec(seq[k]);
        r.parent = parent;
        r.flags &= ~XmlElementRecord::kFirstChild;
        r.prevSibling = seq[k - 1];
        Rec(seq[k - 1]).nextSibling = seq[k];
    }
    Rec(seq.back()).nextSibling = 0;
    Rec(Rec(parent).firstChild).prevSibling = seq.back();
    open.resize(from);
}

// ---------------------------------------------------------------------------------------------
// Navigation

bool CXmlDocument::FindElement(const char* name) {
    if (m_capacity == 0)
        return false;
    uint32_t pos = m_current ? Rec(m_current).nextSibling : Rec(m_parent).firstChild;
    for (; pos; pos = Rec(pos).nextSibling) {
        if (NameMatches(ElementName(m_doc, Rec(pos).start, Rec(pos).startTagLength), name)) {
            m_current = pos;
            m_child = 0;
            ClearNode();
            return true;
        }
    }
    return false;
}

bool CXmlDocument::FindChildElement(const char* name) {
    if (!m_current && !FindElement(nullptr))
        return false;
    uint32_t pos = m_child ? Rec(m_child).nextSibling : Rec(m_current).firstChild;
    for (; pos; pos = Rec(pos).nextSibling) {
        if (NameMatches(ElementName(m_doc, Rec(pos).start, Rec(pos).startTagLength), name)) {
            m_child = pos;
            return true;
        }
    }
    return false;
}

bool CXmlDocument::EnterElement() {
    if (!m_current || m_nodeLength)
        return false;
    m_parent = m_current;
    m_current = m_child;
    m_child = 0;
    return true;
}

bool CXmlDocument::LeaveElement() {
    if (!m_parent)
        return false;
    m_child = m_current;
    m_current = m_parent;
    m_parent = Rec(m_parent).parent;
    ClearNode();
    return true;
}

void CXmlDocument::ResetPosition() {
    m_parent = m_current = m_child = 0;
    ClearNode();
}

void CXmlDocument::LevelBounds(uint32_t parent, uint32_t& begin, uint32_t& end) const {
    if (parent) {
        begin = ContentStart(parent);
        end = ContentEnd(parent);
    } else {
        begin = 0;
        end = static_cast<uint32_t>(m_doc.size());
    }
}

int CXmlDocument::FindNode(int typeMask) {
    if (m_capacity == 0)
        return 0;
    uint32_t begin, end;
    LevelBounds(m_parent, begin, end);
    uint32_t cur = m_current;
    uint32_t off;
    if (m_nodeLength) {
        off = m_nodeOffset + m_nodeLength;
    } else if (cur) {
        off = ElementEnd(cur);
    } else {
        off = begin;
    }
    while (off < end) {
        // The element records say where the level's elements are; a node never runs into one.
        // (Text inserted as given may scan differently from what the records say.)
        const uint32_t next = cur ? Rec(cur).nextSibling : Rec(m_parent).firstChild;
        XmlNodeToken t;
        if (next && Rec(next).start == off) {
            t.type = MNT_ELEMENT;
        } else {
            t = ScanNode(m_doc, off);
            const uint32_t limit = next && Rec(next).start > off ? std::min(end, Rec(next).start) : end;
            if (t.type != MNT_ELEMENT && t.offset + t.length > limit)
                t.length = limit - t.offset;
        }
        if (t.type == -2)
            break;
        if (t.type == MNT_ELEMENT) {
            if (!next)
                break;
            if (typeMask == 0 || (typeMask & MNT_ELEMENT)) {
                m_current = next;
                m_child = 0;
                ClearNode();
                return MNT_ELEMENT;
            }
            if (ElementEnd(next) <= off)
                break;
            cur = next;
            off = ElementEnd(next);
            continue;
        }
        if (t.type == 0 && m_parent && t.offset == end)
            break;
        const int type = TokenNodeType(t);
        if (typeMask == 0 || (typeMask & type)) {
            m_current = cur;
            m_child = 0;
            m_nodeType = type;
            m_nodeOffset = t.offset;
            m_nodeLength = t.length;
            return type;
        }
        off = t.offset + t.length;
    }
    return 0;
}

bool CXmlDocument::SavePosition(const char* name) {
    if (!name)
        return false;
    XmlSavedPosition entry;
    entry.name = name;
    if (m_child) {
        entry.position = m_child;
        entry.kind = 2;
    } else if (m_current) {
        entry.position = m_current;
        entry.kind = 1;
    } else {
        entry.position = m_parent;
        entry.kind = 0;
    }
    entry.kind |= 4;
    if (m_saved.empty())
        m_saved.resize(7);
    unsigned sum = 0;
    for (const char* p = name; *p; ++p)
        sum += static_cast<unsigned char>(*p);
    auto& bucket = m_saved[sum % 7];
    for (auto& e : bucket) {
        if (e.name == entry.name) {
            e = entry;
            return true;
        }
    }
    bucket.push_back(entry);
    return true;
}

bool CXmlDocument::RestorePosition(const char* name) {
    if (!name || m_saved.empty())
        return false;
    unsigned sum = 0;
    for (const char* p = name; *p; ++p)
        sum += static_cast<unsigned char>(*p);
    for (const auto& e : m_saved[sum % 7]) {
        if (e.name != name)
            continue;
        const uint32_t pos = e.position;
        if (e.kind & 2) {
            m_current = Rec(pos).parent;
            m_parent = m_current ? Rec(m_current).parent : 0;
            m_child = pos;
        } else if (e.kind & 1) {
            m_parent = Rec(pos).parent;
            m_current = pos;
            m_child = 0;
        } else {
            m_parent = pos;
            m_current = m_child = 0;
        }
        ClearNode();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Reading

std::string CXmlDocument::GetTagName(uint32_t pos) const {
    if (!pos || pos >= m_inUse)
        return "";
    return std::string(ElementName(m_doc, Rec(pos).start, Rec(pos).startTagLength));
}

std::string CXmlDocument::GetNodeName() const {
    if (!m_nodeLength)
        return GetTagName(m_current);
    std::string_view node = std::string_view(m_doc).substr(m_nodeOffset, m_nodeLength);
    switch (m_nodeType) {
        case MNT_TEXT:
        case MNT_WHITESPACE:
            return "#text";
        case MNT_CDATA_SECTION:
            return "#cdata-section";
        case MNT_COMMENT:
            return "#comment";
        case MNT_PROCESSING_INSTRUCTION:
            return ScanNode(m_doc, m_nodeOffset).text;
        case MNT_LONE_END_TAG: {
            XmlNodeToken t = ScanNode(m_doc, m_nodeOffset);
            return m_doc.substr(t.nameStart, t.nameEnd - t.nameStart);
        }
        case MNT_DOCUMENT_TYPE: {
            // The second word after "<!": the declared name.
            size_t i = 2;
            while (i < node.size() && !IsWs(node[i]) && node[i] != '>')
                ++i;
            while (i < node.size() && IsWs(node[i]))
                ++i;
            size_t j = i;
            while (j < node.size() && !IsWs(node[j]) && node[j] != '>' && node[j] != '[')
                ++j;
            return std::string(node.substr(i, j - i));
        }
        default:
            return "";
    }
}

std::string CXmlDocument::GetAttribute(uint32_t pos, const char* name) const {
    uint32_t from, end;
    if (m_nodeLength) {
        if (pos != m_current || m_nodeType != MNT_PROCESSING_INSTRUCTION)
            return "";
        from = m_nodeOffset + 2;
        end = m_nodeOffset + m_nodeLength;
    } else {
        if (!pos || pos >= m_inUse || (Rec(pos).flags & XmlElementRecord::kRemoved))
            return "";
        from = Rec(pos).start + 1;
        end = Rec(pos).start + Rec(pos).startTagLength;
    }
    if (!name || !*name)
        return "";
    std::vector<AttrToken> attrs;
    ScanAttributes(m_doc, from, end, &attrs);
    for (const AttrToken& a : attrs) {
        std::string_view attrName = std::string_view(m_doc).substr(a.nameStart, a.nameEnd - a.nameStart);
        if (NameMatches(attrName, name)) {
            return UnescapeXml(std::string_view(m_doc).substr(a.valueStart, a.valueEnd - a.valueStart));
        }
    }
    return "";
}

std::string CXmlDocument::GetAttributeName(int index) const {
    uint32_t from, end;
    if (m_nodeLength) {
        if (m_nodeType != MNT_PROCESSING_INSTRUCTION)
            return "";
        from = m_nodeOffset + 2;
        end = m_nodeOffset + m_nodeLength;
    } else {
        if (!m_current)
            return "";
        from = Rec(m_current).start + 1;
        end = Rec(m_current).start + Rec(m_current).startTagLength;
    }
    std::vector<AttrToken> attrs;
    ScanAttributes(m_doc, from, end, &attrs);
    if (index < 0 || static_cast<size_t>(index) >= attrs.size())
        return "";
    return m_doc.substr(attrs[index].nameStart, attrs[index].nameEnd - attrs[index].nameStart);
}

std::string CXmlDocument::GetText(uint32_t pos) const {
    std::string_view doc = m_doc;
    if (pos == m_current && m_nodeLength) {
        std::string_view node = doc.substr(m_nodeOffset, m_nodeLength);
        auto between = [&](size_t head, size_t tail) {
            if (node.size() < head + tail)
                return std::string();
            return std::string(node.substr(head, node.size() - head - tail));
        };
        switch (m_nodeType) {
            case MNT_TEXT:
                return UnescapeXml(node);
            case MNT_CDATA_SECTION:
                return between(9, 3);
            case MNT_PROCESSING_INSTRUCTION:
                return between(2, 2);
            case MNT_COMMENT:
                return between(4, 3);
            case MNT_LONE_END_TAG:
                return GetNodeName();
            default:
                return std::string(node);
        }
    }
    if (!pos || pos >= m_inUse)
        return "";
    const XmlElementRecord& r = Rec(pos);
    if (r.firstChild || (r.flags & XmlElementRecord::kRemoved))
        return "";
    const uint32_t begin = ContentStart(pos), end = ContentEnd(pos);
    if (end <= begin)
        return "";
    std::string_view content = doc.substr(begin, end - begin);
    if (content.find('<') == std::string_view::npos)
        return UnescapeXml(content);
    std::string out;
    for (uint32_t off = begin; off < end;) {
        XmlNodeToken t = ScanNode(doc, off);
        if (t.type == -2)
            break;
        uint32_t stop = std::min(end, t.offset + t.length);
        if (t.type == MNT_TEXT) {
            out += UnescapeXml(doc.substr(t.offset, stop - t.offset));
        } else if (t.type == MNT_CDATA_SECTION && t.length >= 12) {
            out += doc.substr(t.offset + 9, t.length - 12);
        }
        off = t.offset + t.length;
    }
    return out;
}

std::string CXmlDocument::GetElementContent(uint32_t pos) const {
    if (!pos || pos >= m_inUse)
        return "";
    const uint32_t begin = ContentStart(pos), end = ContentEnd(pos);
    return end > begin ? m_doc.substr(begin, end - begin) : std::string();
}

std::string CXmlDocument::GetSubDocument(uint32_t pos) const {
    if (!pos || pos >= m_inUse)
        return "";
    uint32_t end = ElementEnd(pos);
    size_t j = end;
    while (j < m_doc.size() && IsWs(m_doc[j]))
        ++j;
    if (j == m_doc.size() || m_doc[j] == '<')
        end = static_cast<uint32_t>(j);
    return m_doc.substr(Rec(pos).start, end - Rec(pos).start);
}

std::string CXmlDocument::GetElementPath(uint32_t pos) const {
    if (!pos || pos >= m_inUse)
        return "";
    std::vector<std::string> parts;
    for (uint32_t p = pos; p; p = Rec(p).parent) {
        std::string name = GetTagName(p);
        int index = 1;
        for (uint32_t s = PrevSibling(p); s; s = PrevSibling(s)) {
            if (GetTagName(s) == name)
                ++index;
        }
        parts.push_back("/" + name + (index > 1 ? "[" + std::to_string(index) + "]" : ""));
    }
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        path += *it;
    return path;
}

// ---------------------------------------------------------------------------------------------
// Text helpers

std::string CXmlDocument::UnescapeXml(std::string_view s) {
    static const struct {
        std::string_view name;
        char c;
    } kNamed[] = {{"lt;", '<'}, {"amp;", '&'}, {"gt;", '>'}, {"apos;", '\''}, {"quot;", '"'}};
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        std::string_view rest = s.substr(i + 1);
        bool done = false;
        for (const auto& e : kNamed) {
            if (rest.starts_with(e.name)) {
                out += e.c;
                i += 1 + e.name.size();
                done = true;
                break;
            }
        }
        if (done)
            continue;
        if (!rest.empty() && rest[0] == '#') {
            // "&#" digits ";" or "&#x" hex digits ";", the ";" within the next eight bytes.
            const bool hex = rest.size() > 1 && rest[1] == 'x';
            const size_t digits = hex ? 2 : 1;
            size_t semi = rest.find(';', 1);
            if (semi != std::string_view::npos && semi <= 8 && semi > digits) {
                uint32_t cp = 0;
                bool ok = true;
                for (size_t k = digits; k < semi && ok; ++k) {
                    int v = hex ? zeva::platform::HexDigitValue(rest[k])
                                : (rest[k] >= '0' && rest[k] <= '9' ? rest[k] - '0' : -1);
                    if (v < 0)
                        ok = false;
                    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);  // at most 7 digits: no overflow
                }
                if (ok && cp != 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                    zeva::platform::AppendUtf8(out, cp);
                    i += 1 + semi + 1;
                    continue;
                }
            }
        }
        out += s[i++];
    }
    return out;
}

std::string CXmlDocument::EscapeXml(std::string_view s, bool forAttribute, bool keepReferences) {
    std::string out;
    out.reserve(s.size() + s.size() / 10 + 7);
    auto referenceLength = [&](size_t i) -> size_t {
        // "&" then a letter, "#", ":" or "_", then name bytes up to ";".
        size_t j = i + 1;
        if (j >= s.size())
            return 0;
        char c = s[j];
        if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '#' || c == ':' || c == '_'))
            return 0;
        for (++j; j < s.size(); ++j) {
            c = s[j];
            if (c == ';')
                return j - i + 1;
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':' ||
                  c == '_')) {
                return 0;
            }
        }
        return 0;
    };
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                if (size_t n = keepReferences ? referenceLength(i) : 0) {
                    out.append(s.substr(i, n));
                    i += n - 1;
                } else {
                    out += "&amp;";
                }
                break;
            case '\'':
                out += forAttribute ? "&apos;" : "'";
                break;
            case '"':
                out += forAttribute ? "&quot;" : "\"";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string CXmlDocument::EncodeCdata(std::string_view text) {
    std::string out = "<![CDATA[";
    size_t from = 0;
    for (size_t at; (at = text.find("]]>", from)) != std::string_view::npos; from = at + 3) {
        out.append(text.substr(from, at - from));
        out += "]]]]><![CDATA[>";
    }
    out.append(text.substr(from));
    out += "]]>";
    return out;
}

// ---------------------------------------------------------------------------------------------
// Editing

// Replaces [offset, offset + removeLength) of the text by `with`. Elements after the change move
// by the difference, and every element that encloses it grows by it. The walk goes from the end of
// each level backwards and down into the enclosing element only, so it touches the elements that
// change and the path to them, not the whole table. Records not linked into the tree (removed
// ones, a sub-document still being placed) are left alone.
void CXmlDocument::Replace(uint32_t offset, uint32_t removeLength, const std::string& with) {
    const int64_t delta = static_cast<int64_t>(with.size()) - removeLength;
    if (m_doc.capacity() < m_doc.size() + with.size()) {
        m_doc.reserve((m_doc.size() + with.size()) * 3 / 2 + 128);
    }
    m_doc.replace(offset, removeLength, with);
    const uint32_t after = offset + removeLength;
    std::vector<uint32_t> shift;
    uint32_t level = 0;
    while (true) {
        uint32_t enclosing = 0;
        for (uint32_t c = LastChild(level); c; c = PrevSibling(c)) {
            XmlElementRecord& r = Rec(c);
            if (r.start >= after) {
                shift.push_back(c);
                continue;
            }
            if (r.start < offset && r.start + r.length > offset)
                enclosing = c;
            break;
        }
        if (!enclosing)
            break;
        Rec(enclosing).length = static_cast<uint32_t>(Rec(enclosing).length + delta);
        level = enclosing;
    }
    while (!shift.empty()) {
        const uint32_t pos = shift.back();
        shift.pop_back();
        Rec(pos).start = static_cast<uint32_t>(Rec(pos).start + delta);
        for (uint32_t c = Rec(pos).firstChild; c; c = Rec(c).nextSibling)
            shift.push_back(c);
    }
    Rec(0).length = static_cast<uint32_t>(m_doc.size());
    if (m_nodeLength && m_nodeOffset >= after)
        m_nodeOffset = static_cast<uint32_t>(m_nodeOffset + delta);
}

// Where a new element is linked: the element it follows among its parent's children (0: first).
uint32_t CXmlDocument::LinkPoint(uint32_t parent, uint32_t ref, bool nodeCurrent, bool before) const {
    if (nodeCurrent)
        return ref;  // the node lies after the reference element (or opens the level)
    if (ref)
        return before ? PrevSibling(ref) : ref;
    return before ? 0 : LastChild(parent);
}

// An addition at the current position: after (or with MNF_INSERT before) the current element or
// node, or as a child of the current element after (before) the current child.
void CXmlDocument::PlaceEdit(Edit& e, bool asChild, int flags) const {
    e.parent = asChild ? m_current : m_parent;
    e.ref = asChild ? m_child : m_current;
    e.nodeCurrent = !asChild && m_nodeLength;
    e.before = flags & MNF_INSERT;
}

// Makes an added element the current child or the current element.
void CXmlDocument::SelectAdded(uint32_t pos, bool asChild) {
    if (asChild) {
        m_child = pos;
    } else {
        m_current = pos;
        m_child = 0;
        ClearNode();
    }
}

void CXmlDocument::Insert(Edit& e) {
    const uint32_t parent = e.parent;
    const bool emptyParent = parent && IsEmptyElement(parent);
    const bool noEndParent = parent && (Rec(parent).flags & XmlElementRecord::kNoEndTag);
    const bool hadContent = !parent || ContentEnd(parent) > ContentStart(parent);
    uint32_t begin, end;
    LevelBounds(parent, begin, end);

    uint32_t at, removeLength = 0;
    if (e.replaceContent) {
        at = begin;
        removeLength = end - begin;
    } else if (e.nodeCurrent) {
        at = e.before ? m_nodeOffset : m_nodeOffset + m_nodeLength;
    } else if (e.ref) {
        at = e.before ? Rec(e.ref).start : ElementEnd(e.ref);
    } else {
        at = e.before ? begin : end;
    }
    if (!e.noLines && !e.replaceContent && hadContent) {
        size_t j = at;
        while (j < m_doc.size() && IsWs(m_doc[j]))
            ++j;
        if (j == m_doc.size() || m_doc[j] == '<')
            at = static_cast<uint32_t>(j);
    }
    std::string lead, trail;
    if (!e.noLines) {
        trail = "\r\n";
        if (!hadContent && parent)
            lead = "\r\n";
    }

    if (emptyParent || noEndParent) {
        // The parent gets an end tag: "<a/>" becomes "<a>...</a>", "<a>" gains its "</a>". The
        // name is taken as the parser reads it, so that the end tag matches on the next parse.
        const std::string name = ScanNode(m_doc, Rec(parent).start).text;
        XmlElementRecord& r = Rec(parent);
        const uint32_t oldLength = r.length;
        std::string text;
        uint32_t replaceAt, replaceLength;
        if (emptyParent) {
            replaceAt = r.start + r.startTagLength - 2;  // the "/"
            replaceLength = 1;
            text = ">" + lead + e.markup + trail + "</" + name;
            e.offset = replaceAt + 1 + static_cast<uint32_t>(lead.size());
        } else {
            replaceAt = r.start + r.startTagLength;
            replaceLength = 0;
            text = lead + e.markup + trail + "</" + name + ">";
            e.offset = replaceAt + static_cast<uint32_t>(lead.size());
        }
        Replace(replaceAt, replaceLength, text);
        XmlElementRecord& p = Rec(parent);
        p.length = static_cast<uint32_t>(oldLength + text.size() - replaceLength);
        if (emptyParent)
            p.startTagLength -= 1;
        p.endTagLength = static_cast<uint32_t>(name.size() + 3);
        p.flags &= ~XmlElementRecord::kNoEndTag;
        return;
    }
    e.offset = at + static_cast<uint32_t>(lead.size());
    Replace(at, removeLength, lead + e.markup + trail);
}

std::string CXmlDocument::NodeMarkup(int type, const char* text, int flags, bool& ok) const {
    ok = false;
    std::string markup;
    switch (type) {
        case MNT_ELEMENT:
            markup = std::string("<") + text + "/>";
            break;
        case MNT_TEXT:
        case MNT_WHITESPACE:
            markup = EscapeXml(text, false, flags & MNF_WITHREFS);
            break;
        case MNT_CDATA_SECTION:
            markup = std::string("<![CDATA[") + text + "]]>";
            break;
        case MNT_PROCESSING_INSTRUCTION:
            markup = std::string("<?") + text + "?>";
            break;
        case MNT_COMMENT:
            markup = std::string("<!--") + text + "-->";
            break;
        case MNT_DOCUMENT_TYPE:
            markup = text;
            break;
        default:
            return "";
    }
    // The markup must read back as exactly one node of its kind, or the element table would no
    // longer describe the text (a "]]>" inside a CDATA text, a "?>" inside an instruction, ...).
    XmlNodeToken t = ScanNode(markup, 0);
    if (t.length != markup.size())
        return "";
    const bool charData = type == MNT_TEXT || type == MNT_WHITESPACE;
    if (charData ? (t.type != MNT_TEXT && t.type != MNT_WHITESPACE) : t.type != type)
        return "";
    if (type == MNT_ELEMENT && !t.empty)
        return "";
    ok = true;
    return markup;
}

bool CXmlDocument::AddElement(const char* name, const char* text, int flags) {
    if (!IsWritableName(name, true))
        return false;
    const bool hasText = text && *text;
    if (hasText && (flags & MNF_WITHNOEND))
        return false;
    const bool asChild = flags & MNF_CHILD;
    if (asChild && !m_current)
        return false;

    Edit e;
    PlaceEdit(e, asChild, flags);
    e.noLines = flags & MNF_WITHNOLINES;
    const std::string n = name;
    uint32_t startTag, endTag = 0;
    if (hasText) {
        e.markup =
            "<" + n + ">" +
            ((flags & MNF_WITHCDATA) ? EncodeCdata(text) : EscapeXml(text, false, flags & MNF_WITHREFS)) +
            "</" + n + ">";
        startTag = static_cast<uint32_t>(n.size() + 2);
        endTag = static_cast<uint32_t>(n.size() + 3);
    } else {
        e.markup = (flags & MNF_WITHNOEND)        ? "<" + n + ">"
                   : (flags & MNF_WITHXHTMLSPACE) ? "<" + n + " />"
                                                  : "<" + n + "/>";
        startTag = static_cast<uint32_t>(e.markup.size());
    }
    const uint32_t after = LinkPoint(e.parent, e.ref, e.nodeCurrent, e.before);
    Insert(e);
    const uint32_t pos = NewRecord();
    XmlElementRecord& r = Rec(pos);
    r.start = e.offset;
    r.length = static_cast<uint32_t>(e.markup.size());
    r.startTagLength = startTag;
    r.endTagLength = endTag;
    r.flags = (flags & MNF_WITHNOEND) ? XmlElementRecord::kNoEndTag : 0;
    r.depth = ChildDepth(e.parent);
    LinkChild(e.parent, after, pos);
    SelectAdded(pos, asChild);
    return true;
}

bool CXmlDocument::AddElement(const char* name, int value, int flags) {
    return AddElement(name, std::to_string(value).c_str(), flags);
}

bool CXmlDocument::AddNode(int type, const char* text, int flags) {
    if (!text)
        return false;
    bool ok;
    std::string markup = NodeMarkup(type, text, flags, ok);
    if (!ok)
        return false;
    Edit e;
    PlaceEdit(e, false, flags);
    e.noLines = type == MNT_ELEMENT || type == MNT_TEXT || type == MNT_WHITESPACE ||
                type == MNT_CDATA_SECTION || (flags & MNF_WITHNOLINES);
    e.markup = markup;
    const uint32_t after = LinkPoint(e.parent, e.ref, e.nodeCurrent, e.before);
    Insert(e);
    if (type == MNT_ELEMENT) {
        const uint32_t pos = NewRecord();
        XmlElementRecord& r = Rec(pos);
        r.start = e.offset;
        r.length = r.startTagLength = static_cast<uint32_t>(markup.size());
        r.depth = ChildDepth(e.parent);
        LinkChild(e.parent, after, pos);
        SelectAdded(pos, false);
    } else {
        // The current element is the last one before the new node, as node navigation leaves it.
        if (!e.nodeCurrent)
            m_current =
                e.ref ? (e.before ? PrevSibling(e.ref) : e.ref) : (e.before ? 0 : LastChild(e.parent));
        m_child = 0;
        m_nodeType = TokenNodeType(ScanNode(markup, 0));
        m_nodeOffset = e.offset;
        m_nodeLength = static_cast<uint32_t>(markup.size());
    }
    return true;
}

// Parses `text` under a temporary record whose children stand where the parent's children will.
// The parse leaves the result text of the document alone.
uint32_t CXmlDocument::ParseUnder(uint32_t parent, std::string_view text) {
    const uint32_t temp = NewRecord();
    Rec(temp).depth = ChildDepth(parent);
    std::string result = std::move(m_result);
    ParseElements(temp, text);
    m_result = std::move(result);
    return temp;
}

// Moves the records parsed under `temp` into place: offsets from `shiftFrom` in the parsed text
// to `shiftTo` in the document, the top-level ones linked one after another under `parent`.
void CXmlDocument::AttachParsed(uint32_t temp, uint32_t parent, uint32_t after, uint32_t shiftFrom,
                                uint32_t shiftTo) {
    for (uint32_t pos = temp + 1; pos < m_inUse; ++pos)
        Rec(pos).start = Rec(pos).start - shiftFrom + shiftTo;
    std::vector<uint32_t> top;
    for (uint32_t c = Rec(temp).firstChild; c; c = Rec(c).nextSibling)
        top.push_back(c);
    Rec(temp).firstChild = 0;
    for (uint32_t c : top) {
        Rec(c).flags &= ~XmlElementRecord::kFirstChild;
        LinkChild(parent, after, c);
        after = c;
    }
    MarkRemoved(temp);
}

bool CXmlDocument::AddSubDocument(const char* text, int flags) {
    if (!text || !*text)
        return false;
    const bool asChild = flags & MNF_CHILD;
    if (asChild && !m_current)
        return false;
    Edit e;
    PlaceEdit(e, asChild, flags);
    const std::string_view sub = text;
    const uint32_t temp = ParseUnder(e.parent, sub);
    const XmlElementRecord& t = Rec(temp);
    const uint32_t first = t.firstChild;
    const bool clean = first && !(t.flags & XmlElementRecord::kIllFormed);
    const bool errorInside = t.flags & XmlElementRecord::kErrorInside;
    uint32_t cut = 0;
    bool single = false;
    if (clean) {
        const uint32_t last = LastChild(temp);
        cut = Rec(first).start;
        e.markup = std::string(sub.substr(cut, ElementEnd(last) - cut));
        e.noLines = flags & MNF_WITHNOLINES;
        single = first == last;
    } else {
        e.markup = std::string(sub);
        e.noLines = true;
    }
    const uint32_t after = LinkPoint(e.parent, e.ref, e.nodeCurrent, e.before);
    Insert(e);
    AttachParsed(temp, e.parent, after, cut, e.offset);
    if (errorInside)
        Rec(e.parent).flags |= XmlElementRecord::kErrorInside;
    if (first)
        SelectAdded(first, asChild);
    return clean && single;
}

bool CXmlDocument::SetAttribute(uint32_t pos, const char* name, const char* value) {
    if (!IsWritableName(name, false) || !value)
        return false;
    uint32_t from, end;
    const bool instruction = m_nodeLength != 0;
    if (instruction) {
        if (pos != m_current || m_nodeType != MNT_PROCESSING_INSTRUCTION || m_nodeLength < 4)
            return false;
        from = m_nodeOffset + 2;
        end = m_nodeOffset + m_nodeLength;
    } else {
        if (!pos || pos >= m_inUse || (Rec(pos).flags & XmlElementRecord::kRemoved))
            return false;
        from = Rec(pos).start + 1;
        end = Rec(pos).start + Rec(pos).startTagLength;
    }
    std::vector<AttrToken> attrs;
    const uint32_t stop = ScanAttributes(m_doc, from, end, &attrs);
    const std::string quoted = "\"" + EscapeXml(value, true, false) + "\"";
    uint32_t at = stop, removeLength = 0;
    std::string text = " " + std::string(name) + "=" + quoted;
    for (const AttrToken& a : attrs) {
        if (!NameMatches(std::string_view(m_doc).substr(a.nameStart, a.nameEnd - a.nameStart), name))
            continue;
        if (a.hasValue) {
            at = a.quoted ? a.valueStart - 1 : a.valueStart;
            removeLength = (a.quoted ? a.valueEnd + 1 : a.valueEnd) - at;
            text = quoted;
        } else {
            at = a.nameEnd;  // written without a value: give it one
            text = "=" + quoted;
        }
        break;
    }
    // Never write past the closing "/>", ">" or "?>": a quote the scan found unbalanced would
    // otherwise carry the edit out of the tag.
    const uint32_t close =
        instruction ? end - 2 : end - 1 - (IsEmptyElement(pos) && m_doc[end - 2] == '/' ? 1 : 0);
    if (at > close)
        at = close;
    if (at + removeLength > close)
        removeLength = close - at;
    // The tag must still read as the same tag, ending where it ends now; a quote the attribute
    // scan takes differently from the parser could otherwise move its end.
    const uint32_t tagStart = instruction ? m_nodeOffset : Rec(pos).start;
    std::string tag = m_doc.substr(tagStart, end - tagStart);
    tag.replace(at - tagStart, removeLength, text);
    const XmlNodeToken before = ScanNode(m_doc, tagStart);
    const XmlNodeToken after = ScanNode(tag, 0);
    if (after.type != before.type || after.length != tag.size() || after.empty != before.empty ||
        after.text != before.text)
        return false;
    const int64_t delta = static_cast<int64_t>(text.size()) - removeLength;
    Replace(at, removeLength, text);
    if (instruction) {
        m_nodeLength = static_cast<uint32_t>(m_nodeLength + delta);
    } else {
        Rec(pos).startTagLength = static_cast<uint32_t>(Rec(pos).startTagLength + delta);
    }
    return true;
}

bool CXmlDocument::SetAttribute(uint32_t pos, const char* name, int value) {
    return SetAttribute(pos, name, std::to_string(value).c_str());
}

bool CXmlDocument::SetText(uint32_t pos, const char* text, int flags) {
    if (!text)
        text = "";
    if (pos == m_current && m_nodeLength) {
        if (m_nodeType == MNT_LONE_END_TAG || m_nodeType == MNT_NODE_ERROR)
            return false;
        bool ok;
        std::string markup = NodeMarkup(m_nodeType, text, flags, ok);
        if (!ok)
            return false;
        Replace(m_nodeOffset, m_nodeLength, markup);
        m_nodeLength = static_cast<uint32_t>(markup.size());
        m_nodeType = TokenNodeType(ScanNode(markup, 0));
        return true;
    }
    if (!pos || pos >= m_inUse)
        return false;
    const XmlElementRecord& r = Rec(pos);
    if (r.firstChild || (r.flags & XmlElementRecord::kRemoved))
        return false;
    if (!*text && ContentEnd(pos) == ContentStart(pos))
        return true;  // nothing to change
    Edit e;
    e.parent = pos;
    e.replaceContent = true;
    e.noLines = true;
    e.markup = (flags & MNF_WITHCDATA) ? EncodeCdata(text) : EscapeXml(text, false, flags & MNF_WITHREFS);
    Insert(e);
    Rec(pos).flags &= ~XmlElementRecord::kErrorInside;
    return true;
}

bool CXmlDocument::SetText(uint32_t pos, int value) {
    return SetText(pos, std::to_string(value).c_str(), 0);
}

bool CXmlDocument::SetElementContent(const char* text) {
    if (!m_current || m_nodeLength)
        return false;
    if (!text)
        text = "";
    const uint32_t pos = m_current;
    std::vector<uint32_t> children;
    for (uint32_t c = Rec(pos).firstChild; c; c = Rec(c).nextSibling)
        children.push_back(c);
    Rec(pos).firstChild = 0;
    for (uint32_t c : children)
        MarkRemoved(c);
    DropSavedPositions();

    const std::string_view sub = text;
    bool clean = true;
    bool errorInside = false;
    if (!(sub.empty() && ContentEnd(pos) == ContentStart(pos))) {
        const uint32_t temp = ParseUnder(pos, sub);
        clean = !(Rec(temp).flags & XmlElementRecord::kIllFormed);
        errorInside = Rec(temp).flags & XmlElementRecord::kErrorInside;
        Edit e;
        e.parent = pos;
        e.replaceContent = true;
        e.noLines = true;
        e.markup = std::string(sub);
        Insert(e);
        AttachParsed(temp, pos, 0, 0, e.offset);
    }
    XmlElementRecord& r = Rec(pos);
    r.flags =
        (r.flags & ~XmlElementRecord::kErrorInside) | (errorInside ? XmlElementRecord::kErrorInside : 0);
    m_child = 0;
    ClearNode();
    return clean;
}

// Takes the element out of the text (with the whitespace after it up to the next "<" or the end
// when asked) and out of the table.
void CXmlDocument::RemoveElementAt(uint32_t pos, bool withWhitespace) {
    const uint32_t at = Rec(pos).start;
    uint32_t length = Rec(pos).length;
    if (withWhitespace) {
        size_t j = at + length;
        while (j < m_doc.size() && IsWs(m_doc[j]))
            ++j;
        if (j == m_doc.size() || m_doc[j] == '<')
            length = static_cast<uint32_t>(j - at);
    }
    Unlink(pos);
    MarkRemoved(pos);
    Replace(at, length, std::string());
    DropSavedPositions();
}

bool CXmlDocument::RemoveElement() {
    if (!m_current)
        return false;
    const uint32_t prev = PrevSibling(m_current);
    ClearNode();
    RemoveElementAt(m_current, true);
    m_current = prev;
    m_child = 0;
    return true;
}

bool CXmlDocument::RemoveChildElement() {
    if (!m_child)
        return false;
    const uint32_t prev = PrevSibling(m_child);
    RemoveElementAt(m_child, true);
    m_child = prev;
    return true;
}

// True when the level's content holds no end tag without start tag and no erroneous node.
bool CXmlDocument::LevelIsClean(uint32_t parent) const {
    uint32_t begin, end;
    LevelBounds(parent, begin, end);
    uint32_t next = Rec(parent).firstChild;
    for (uint32_t off = begin; off < end;) {
        XmlNodeToken t = ScanNode(m_doc, off);
        if (t.type == -2)
            break;
        if (t.type == MNT_ELEMENT && next) {
            if (ElementEnd(next) <= off)
                return false;
            off = ElementEnd(next);
            next = Rec(next).nextSibling;
            continue;
        }
        if (t.type == 0 || t.type == -1)
            return false;
        off = t.offset + t.length;
    }
    return true;
}

bool CXmlDocument::RemoveNode() {
    uint32_t at, prevElement;
    int removedType;
    if (m_nodeLength) {
        at = m_nodeOffset;
        removedType = m_nodeType;
        prevElement = m_current;
        const uint32_t length = m_nodeLength;
        ClearNode();
        Replace(at, length, std::string());
    } else if (m_current) {
        at = Rec(m_current).start;
        removedType = MNT_ELEMENT;
        prevElement = PrevSibling(m_current);
        RemoveElementAt(m_current, false);
    } else {
        return false;
    }
    m_current = prevElement;
    m_child = 0;
    // The node now before the removed bytes, found by scanning the level again.
    uint32_t begin, end;
    LevelBounds(m_parent, begin, end);
    uint32_t off = prevElement ? ElementEnd(prevElement) : begin;
    const uint32_t next = prevElement ? Rec(prevElement).nextSibling : Rec(m_parent).firstChild;
    const uint32_t limit = next ? std::min(end, Rec(next).start) : end;
    while (off < at && off < limit) {
        XmlNodeToken t = ScanNode(m_doc, off);
        if (t.type == -2 || t.type == MNT_ELEMENT)
            break;
        t.length = std::min(t.length, limit - t.offset);
        m_nodeType = TokenNodeType(t);
        m_nodeOffset = t.offset;
        m_nodeLength = t.length;
        off = t.offset + t.length;
    }
    if (removedType == MNT_LONE_END_TAG && LevelIsClean(m_parent)) {
        Rec(m_parent).flags &= ~XmlElementRecord::kErrorInside;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Files

bool CXmlDocument::Load(const std::string& path) {
    FILE* f = OpenFile(path, "rb", m_result);
    if (!f)
        return false;
    std::string bytes;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, got);
    const bool failed = std::ferror(f);
    const int err = errno;
    std::fclose(f);
    if (failed) {
        m_result = ErrnoText(err);
        return false;
    }
    m_doc = std::move(bytes);
    m_result = std::to_string(m_doc.size()) + " bytes";
    return Parse();
}

bool CXmlDocument::Save(const std::string& path) {
    FILE* f = OpenFile(path, "wb", m_result);
    if (!f)
        return false;
    bool ok = m_doc.empty() || std::fwrite(m_doc.data(), 1, m_doc.size(), f) == m_doc.size();
    int err = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    m_result = ok ? std::to_string(m_doc.size()) + " bytes" : ErrnoText(err);
    return ok;
}
