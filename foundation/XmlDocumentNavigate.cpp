// CXmlDocument: navigation (finding elements and nodes, entering and leaving levels, saved positions).
#include "foundation/XmlDocument.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/XmlDocumentInternal.h"

using namespace xml_internal;

bool CXmlDocument::FindElement(const char* name) {
    if (m_capacity == 0)
        return false;
    // The search starts behind the current element, so repeated calls with one name step through
    // its matches on this level. Without a match nothing changes, and the old position stays.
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
    // Without a current element the first one of the level is looked up, and it stays current even
    // when the child search then fails.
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
    // The current child becomes the current element inside, so FindElement goes on behind it; with
    // no child (0) it starts at the first element of the new level.
    m_current = m_child;
    m_child = 0;
    return true;
}

bool CXmlDocument::LeaveElement() {
    if (!m_parent)
        return false;
    // Mirrors EnterElement: the element current inside becomes the child, so FindChildElement goes
    // on after it.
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
    // The walk runs on local copies; the members change only on a hit, so a failed search keeps
    // the position.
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
            // Cuts a node off where the next element record or the level ends. A text scanned at
            // 10 with length 8, with the next element at 15, gets length 5.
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
            // An element that ends at or before the offset would bring no progress, and the loop
            // would not end.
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
            // The last element passed stays current beside the node; the next call needs it to
            // find the following element record.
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
    // The deepest selection decides the kind: 2 child, 1 current element, 0 just the level. A
    // selected node is not stored, so restoring returns to the element before it, or to the level
    // if there is none.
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
    // The bucket is the byte sum of the name modulo 7: "ab" gives 97 + 98 = 195, bucket 6. "ba"
    // lands there too, so the full names are compared, and saving under an existing name
    // overwrites its entry.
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
            // Only the record index was saved; the levels above it are read from the parent links
            // as they are now.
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
