// CXmlDocument: an XML document kept as one byte string plus an index of its elements.
//
// The parser never copies the text: every element is a record of byte offsets into it, and names,
// attributes and texts are cut out (and decoded) only when asked for. It is forgiving: whatever it
// can recognise is indexed, the first problem is kept as a message in the result text, and the
// element structure is repaired so that navigation still works. Part of what it reads comes from
// the network, so no record field is narrower than the offsets it may have to hold.
//
// A document belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One element of the table. Positions are record indices: the high 16 bits select a page of up to
// 65536 records, the low 16 bits the record in it. Position 0 is the document record and also
// means "none".
struct XmlElementRecord {
    uint32_t start = 0;           // offset of the element's "<"
    uint32_t length = 0;          // "<" through the end tag; the start tag alone when there is none
    uint32_t startTagLength = 0;  // "<" to ">" inclusive
    uint32_t endTagLength = 0;    // "</" to ">" inclusive, 0 when there is none
    uint32_t flags = 0;           // XmlElementRecord::k* bits
    uint32_t depth = 0;           // 0 at the top level
    uint32_t parent = 0;
    uint32_t firstChild = 0;
    uint32_t nextSibling = 0;
    uint32_t prevSibling = 0;  // for the first child: the LAST child of the same parent

    static constexpr uint32_t kRemoved = 1u << 17;
    static constexpr uint32_t kFirstChild = 1u << 19;
    static constexpr uint32_t kNoEndTag = 1u << 20;
    static constexpr uint32_t kErrorInside = 1u << 21;
    static constexpr uint32_t kIllFormed = 1u << 23;
};

// One step of the node scanner.
struct XmlNodeToken {
    int32_t type = 0;  // a node type, 0 for an end tag, -1 for an erroneous node, -2 at the end
    uint32_t offset = 0;
    uint32_t length = 0;
    bool empty = false;      // start tag written "<name/>"
    std::string text;        // start tag name, instruction target or error message
    uint32_t nameStart = 0;  // end tag: first and one-past-last offset of its name
    uint32_t nameEnd = 0;
};

// A named position (SavePosition / RestorePosition).
struct XmlSavedPosition {
    std::string name;
    uint32_t position = 0;
    uint32_t kind = 0;  // 1 current element, 2 child, 4 in use (8 marked the end of a bucket)
};

class CXmlDocument {
public:
    // Node types, bit values so that a caller can pass a mask of them.
    enum NodeType : int {
        MNT_ELEMENT = 1,
        MNT_TEXT = 2,
        MNT_WHITESPACE = 4,
        MNT_CDATA_SECTION = 8,
        MNT_PROCESSING_INSTRUCTION = 16,
        MNT_COMMENT = 32,
        MNT_DOCUMENT_TYPE = 64,
        MNT_LONE_END_TAG = 128,
        MNT_NODE_ERROR = 32768,
    };

    // Editing flags.
    enum EditFlags : int {
        MNF_WITHCDATA = 1,
        MNF_WITHNOLINES = 2,
        MNF_WITHXHTMLSPACE = 4,
        MNF_WITHREFS = 8,
        MNF_WITHNOEND = 16,
        MNF_INSERT = 8192,
        MNF_CHILD = 16384,
    };

    explicit CXmlDocument(const char* text = nullptr);
    CXmlDocument(const CXmlDocument& other);
    CXmlDocument& operator=(const CXmlDocument& other);
    ~CXmlDocument();

    // ---- Document and parser ----
    void SetDocument(const char* text);
    void SetDocument(std::string_view text);
    bool Parse();
    bool IsWellFormed() const;
    const std::string& GetDoc() const { return m_doc; }
    const std::string& GetResult() const { return m_result; }

    // ---- Positions ----
    uint32_t GetParentPos() const { return m_parent; }
    uint32_t GetCurrentPos() const { return m_current; }
    uint32_t GetChildPos() const { return m_child; }
    int GetNodeType() const { return m_nodeType; }

    // ---- Navigation ----
    bool FindElement(const char* name = nullptr);
    bool FindChildElement(const char* name = nullptr);
    bool EnterElement();
    bool LeaveElement();
    void ResetPosition();
    int FindNode(int typeMask = 0);
    bool SavePosition(const char* name);
    bool RestorePosition(const char* name);

    // ---- Reading ----
    std::string GetTagName(uint32_t pos) const;
    std::string GetTagName() const { return GetTagName(m_current); }
    std::string GetNodeName() const;
    std::string GetAttribute(uint32_t pos, const char* name) const;
    std::string GetAttribute(const char* name) const { return GetAttribute(m_current, name); }
    std::string GetAttributeName(int index) const;
    std::string GetText(uint32_t pos) const;
    std::string GetText() const { return GetText(m_current); }
    std::string GetElementContent(uint32_t pos) const;
    std::string GetSubDocument(uint32_t pos) const;
    std::string GetElementPath(uint32_t pos) const;

    // ---- Editing ----
    bool AddElement(const char* name, const char* text = nullptr, int flags = 0);
    bool AddElement(const char* name, int value, int flags = 0);
    bool AddNode(int type, const char* text, int flags = 0);
    bool AddSubDocument(const char* text, int flags = 0);
    bool SetAttribute(uint32_t pos, const char* name, const char* value);
    bool SetAttribute(uint32_t pos, const char* name, int value);
    bool SetText(uint32_t pos, const char* text, int flags = 0);
    bool SetText(uint32_t pos, int value);
    bool SetElementContent(const char* text);
    bool RemoveElement();
    bool RemoveChildElement();
    bool RemoveNode();

    // ---- Files (program path texts, resolved through NativePath) ----
    [[nodiscard]] bool Load(const std::string& path);
    [[nodiscard]] bool Save(const std::string& path);

    // ---- Text helpers ----
    static std::string UnescapeXml(std::string_view text);
    static std::string EscapeXml(std::string_view text, bool forAttribute, bool keepReferences);
    static std::string EncodeCdata(std::string_view text);

    // Read-only view of a record, for tests and diagnostics; nullptr for a position not in use.
    const XmlElementRecord* Record(uint32_t pos) const;

private:
    static constexpr uint32_t kPageBits = 16;
    static constexpr uint32_t kPageSize = 1u << kPageBits;

    XmlElementRecord& Rec(uint32_t pos) { return m_pages[pos >> kPageBits][pos & (kPageSize - 1)]; }
    const XmlElementRecord& Rec(uint32_t pos) const {
        return m_pages[pos >> kPageBits][pos & (kPageSize - 1)];
    }
    void EnsureCapacity(uint32_t n);
    uint32_t NewRecord();
    uint32_t ParseElements(uint32_t parseParent, std::string_view text);
    void CloseUnended(std::vector<uint32_t>& open, size_t from, uint32_t parseParent);
    void SetMessage(std::string message);
    void ClearNode();
    void LinkChild(uint32_t parent, uint32_t after, uint32_t pos);
    void Unlink(uint32_t pos);
    void MarkRemoved(uint32_t pos);
    void DropSavedPositions();
    uint32_t LastChild(uint32_t parent) const;
    uint32_t PrevSibling(uint32_t pos) const;
    uint32_t ChildDepth(uint32_t parent) const;
    uint32_t ContentStart(uint32_t pos) const;
    uint32_t ContentEnd(uint32_t pos) const;
    uint32_t ElementEnd(uint32_t pos) const { return Rec(pos).start + Rec(pos).length; }
    bool IsEmptyElement(uint32_t pos) const;

    struct Edit;
    void Insert(Edit& edit);
    void Replace(uint32_t offset, uint32_t removeLength, const std::string& with);
    void RemoveElementAt(uint32_t pos, bool withWhitespace);
    std::string NodeMarkup(int type, const char* text, int flags, bool& ok) const;
    void AttachParsed(uint32_t temp, uint32_t parent, uint32_t after, uint32_t shiftFrom, uint32_t shiftTo);
    uint32_t ParseUnder(uint32_t parent, std::string_view text);
    void LevelBounds(uint32_t parent, uint32_t& begin, uint32_t& end) const;
    bool LevelIsClean(uint32_t parent) const;
    uint32_t LinkPoint(uint32_t parent, uint32_t ref, bool nodeCurrent, bool before) const;
    void PlaceEdit(Edit& edit, bool asChild, int flags) const;
    void SelectAdded(uint32_t pos, bool asChild);

    std::string m_doc;
    std::string m_result;
    uint32_t m_parent = 0;
    uint32_t m_current = 0;
    uint32_t m_child = 0;
    uint32_t m_inUse = 0;
    uint32_t m_removedHead = 0;
    int m_nodeType = 0;
    uint32_t m_nodeOffset = 0;
    uint32_t m_nodeLength = 0;
    std::vector<std::vector<XmlSavedPosition>> m_saved;  // seven buckets, made on first use
    std::vector<std::vector<XmlElementRecord>> m_pages;
    uint32_t m_capacity = 0;
};
