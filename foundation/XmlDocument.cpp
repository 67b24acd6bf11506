// CXmlDocument: the document and its parser (records, tree links, the parse of a whole text).
#include "foundation/XmlDocument.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/XmlDocumentInternal.h"

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

}  // namespace

using namespace xml_internal;

CXmlDocument::CXmlDocument(const char* text) {
    SetDocument(text);
}

// Memberwise copying is enough because records refer to each other by position and to the text by
// offset, never by pointer.
CXmlDocument::CXmlDocument(const CXmlDocument& other) = default;

CXmlDocument& CXmlDocument::operator=(const CXmlDocument& other) = default;

CXmlDocument::~CXmlDocument() = default;

void CXmlDocument::SetDocument(const char* text) {
    SetDocument(std::string_view(text ? text : ""));
}

void CXmlDocument::SetDocument(std::string_view text) {
    m_doc.assign(text);
    // Parse puts whatever m_result holds in front of its own message, so the result of the
    // previous text has to go first.
    m_result.clear();
    Parse();
}

bool CXmlDocument::Parse() {
    // Kept aside because ParseElements clears m_result; at the end the two are joined as "prior,
    // new".
    std::string prior = m_result;
    m_parent = m_current = m_child = 0;
    ClearNode();
    m_saved.clear();
    m_inUse = 1;
    m_removedHead = 0;
    // Offsets are 32-bit; a text they cannot address is not indexed at all.
    const bool tooLarge = m_doc.size() >= kNone;
    // One record per 64 bytes plus 8 is just a starting guess (6400 bytes give 108); NewRecord
    // grows the table when it runs out. This must come before Rec(0), since a new object has no
    // page yet.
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

// Needs an unflagged document record and exactly one top-level element. "<a/><b/>" raises no parse
// error but fails on the sibling test. With capacity 0 there is no record 0 to read.
bool CXmlDocument::IsWellFormed() const {
    if (m_capacity == 0)
        return false;
    const XmlElementRecord& doc = Rec(0);
    return !(doc.flags & XmlElementRecord::kIllFormed) && doc.firstChild && !Rec(doc.firstChild).nextSibling;
}

// Removed elements still have a record and are returned too. The pointer can dangle once the table
// grows, because growing a page may reallocate it.
const XmlElementRecord* CXmlDocument::Record(uint32_t pos) const {
    return pos < m_inUse ? &Rec(pos) : nullptr;
}

void CXmlDocument::EnsureCapacity(uint32_t n) {
    // 0 asks for growth by half, but by one record at least: 8 in use give 12, 1 in use gives 2.
    if (n == 0)
        n = std::max<uint32_t>(m_inUse + 1, m_inUse + m_inUse / 2);
    if (m_capacity >= n)
        return;
    // Pages hold up to 65536 records; only the last one is sized to the capacity, so growth
    // never moves a record to another position and no allocation exceeds one page.
    while (m_capacity < n) {
        // A partly filled last page is enlarged first; a capacity that is a multiple of 65536
        // selects a new page. Going from 0 to 70000 makes one page of 65536 records and one of
        // 4464.
        uint32_t page = m_capacity >> kPageBits;
        if (page >= m_pages.size())
            m_pages.emplace_back();
        uint32_t want = std::min<uint32_t>(kPageSize, n - page * kPageSize);
        if (m_pages[page].size() < want)
            m_pages[page].resize(want);
        m_capacity = page * kPageSize + static_cast<uint32_t>(m_pages[page].size());
    }
}

// May reallocate a page, so references obtained from Rec before the call must not be used after
// it; positions stay valid.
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

// Takes constant time, as the first child's prevSibling holds the last child. An only child points
// to itself.
uint32_t CXmlDocument::LastChild(uint32_t parent) const {
    uint32_t first = Rec(parent).firstChild;
    return first ? Rec(first).prevSibling : 0;
}

uint32_t CXmlDocument::PrevSibling(uint32_t pos) const {
    // The flag has to be tested, because the first child's prevSibling wraps round to the last
    // child.
    return (Rec(pos).flags & XmlElementRecord::kFirstChild) ? 0 : Rec(pos).prevSibling;
}

uint32_t CXmlDocument::ChildDepth(uint32_t parent) const {
    // Position 0 is special: top-level elements have depth 0, the same as the document record
    // itself.
    return parent ? Rec(parent).depth + 1 : 0;
}

uint32_t CXmlDocument::ContentStart(uint32_t pos) const {
    return Rec(pos).start + Rec(pos).startTagLength;
}

uint32_t CXmlDocument::ContentEnd(uint32_t pos) const {
    const XmlElementRecord& r = Rec(pos);
    // For "<a>hi</a>" at offset 0 the content runs from 3 to 9 - 4 = 5. The max keeps the end from
    // falling before the start while length is still 0, as in an element not yet closed.
    return std::max(r.start + r.startTagLength, r.start + r.length - r.endTagLength);
}

bool CXmlDocument::IsEmptyElement(uint32_t pos) const {
    const XmlElementRecord& r = Rec(pos);
    // An element without an end tag also has equal lengths, so the flag tells "<a>" left open from
    // "<a/>". "<a></a>" does not count as empty.
    return !(r.flags & XmlElementRecord::kNoEndTag) && r.startTagLength == r.length;
}

// Links `pos` under `parent` right after `after`, or as the first child when `after` is 0.
void CXmlDocument::LinkChild(uint32_t parent, uint32_t after, uint32_t pos) {
    // `after` must already be a child of `parent`. Depth is not set here; that is left to the
    // caller.
    XmlElementRecord& r = Rec(pos);
    r.parent = parent;
    uint32_t first = Rec(parent).firstChild;
    if (!after) {
        r.flags |= XmlElementRecord::kFirstChild;
        r.nextSibling = first;
        if (first) {
            // The new first child takes over the link to the last child, and the old first gets an
            // ordinary prevSibling.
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
        // `pos` is now the last child, so the first child's link to the last one has to follow.
        Rec(first).prevSibling = pos;
    }
}

// Takes the element out of its parent's chain and leaves its own children attached. Its parent and
// prevSibling fields keep their old values until LinkChild sets them again.
void CXmlDocument::Unlink(uint32_t pos) {
    XmlElementRecord& r = Rec(pos);
    uint32_t parent = r.parent;
    uint32_t first = Rec(parent).firstChild;
    if (pos == first) {
        uint32_t next = r.nextSibling;
        Rec(parent).firstChild = next;
        if (next) {
            Rec(next).flags |= XmlElementRecord::kFirstChild;
            // Hands on the link to the last child. With two children that is `next` itself, which
            // then correctly points to itself.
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
    // An explicit stack keeps deep nesting from using up the call stack.
    std::vector<uint32_t> stack{pos};
    while (!stack.empty()) {
        uint32_t p = stack.back();
        stack.pop_back();
        // The children must be collected before firstChild is cleared. nextSibling is reused for
        // the removed list, so `pos` has to be unlinked beforehand or its parent's chain would run
        // into that list.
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
            // The range test comes first, because Rec may not be called for a position beyond the
            // table.
            return e.position >= m_inUse || (Rec(e.position).flags & XmlElementRecord::kRemoved);
        });
    }
}

// Indexes `s` under parseParent and returns the position of the first element, or 0 if there is
// none. Open elements are kept on two parallel stacks; the names are views into `s`. Element and
// end tags change the tree, errors set flags and a message, and other nodes just move the offset
// on.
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
            // Direct children of parseParent take its own depth, not one more, which gives 0 under
            // the document record.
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
            // The search runs outwards from the innermost element, so nested elements of the same
            // name close in the right order. `match` left at the stack size means no open element
            // has this name.
            for (size_t i = openPos.size(); i-- > 0;) {
                if (openName[i] == name) {
                    match = i;
                    break;
                }
            }
            if (match == openPos.size()) {
                // The stray end tag is skipped and the stack stays as it is. kIllFormed goes on
                // parseParent, which for a whole document is the record IsWellFormed tests.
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
                // In "<a><b></a>" the end tag matches index 0, so b is closed as having no end tag
                // and stays a child of a; a is then on top of the stack and gets length 10.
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
        // For "<a><b>x" both elements are still open: b moves up to follow a as its sibling under
        // parseParent, and the loop below changes its depth from 1 to 0.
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
    // The innermost element that stays open receives the moved ones. At least one element must lie
    // at or after `from`, since seq is used below as non-empty; both callers check this.
    const uint32_t parent = from == 0 ? parseParent : open[from - 1];
    bool errorInside = false;
    std::vector<uint32_t> seq;
    for (size_t i = from; i < open.size(); ++i) {
        const uint32_t e = open[i];
        const uint32_t nextOpen = i + 1 < open.size() ? open[i + 1] : 0;  // always e's last child
        seq.push_back(e);
        for (uint32_t c = Rec(e).firstChild; c; c = Rec(c).nextSibling) {
            // The next open element is left out because its own turn adds it. "<a><c/><b><d/>"
            // gives the sequence a, c, b, d, which is document order.
            if (c != nextOpen)
                seq.push_back(c);
        }
        XmlElementRecord& r = Rec(e);
        errorInside |= (r.flags & XmlElementRecord::kErrorInside) != 0;
        r.flags &= ~XmlElementRecord::kErrorInside;
        r.flags |= XmlElementRecord::kNoEndTag;
        r.endTagLength = 0;
        r.length = r.startTagLength;
        // The children are already in seq, so the old chain can be dropped. Those that were closed
        // properly keep their own subtrees.
        r.firstChild = 0;
    }
    Rec(parseParent).flags |= XmlElementRecord::kIllFormed;
    if (errorInside)
        Rec(parent).flags |= XmlElementRecord::kErrorInside;
    // seq[0] is already the parent's last child; the rest follow it.
    for (size_t k = 1; k < seq.size(); ++k) {
        XmlElementRecord& r = Rec(seq[k]);
        r.parent = parent;
        // A moved child may have been the first under its old parent. seq[0] is not touched by
        // this loop, so its flag stays right.
        r.flags &= ~XmlElementRecord::kFirstChild;
        r.prevSibling = seq[k - 1];
        Rec(seq[k - 1]).nextSibling = seq[k];
    }
    Rec(seq.back()).nextSibling = 0;
    // Restores the first child's link to the last one, on which LastChild depends for the next
    // append.
    Rec(Rec(parent).firstChild).prevSibling = seq.back();
    open.resize(from);
}
