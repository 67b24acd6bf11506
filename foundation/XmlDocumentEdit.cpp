// CXmlDocument: editing (adding, changing and removing elements, nodes, attributes and texts).
#include "foundation/XmlDocument.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/XmlDocumentInternal.h"

using namespace xml_internal;

namespace {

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

}  // namespace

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
