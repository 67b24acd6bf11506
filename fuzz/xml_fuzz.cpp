// Feeds arbitrary bytes to the XML parser, then walks, reads and edits the result. When the
// document and what an edit inserts parse cleanly, the edited element table must describe the text
// as a fresh parse of it does. (Ill-formed markup inserted as given is read differently in its new
// context, by design.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/XmlDocument.h"

namespace {

void Collect(const CXmlDocument& doc, std::vector<uint64_t>& out) {
    std::vector<uint32_t> stack;
    if (doc.Record(0)->firstChild)
        stack.push_back(doc.Record(0)->firstChild);
    while (!stack.empty()) {
        uint32_t pos = stack.back();
        stack.pop_back();
        const XmlElementRecord* r = doc.Record(pos);
        out.push_back((uint64_t(r->start) << 32) | r->length);
        out.push_back((uint64_t(r->startTagLength) << 32) | r->endTagLength);
        out.push_back(r->depth);
        if (r->nextSibling)
            stack.push_back(r->nextSibling);
        if (r->firstChild)
            stack.push_back(r->firstChild);
    }
}

void CheckTable(const CXmlDocument& doc) {
    CXmlDocument fresh;
    fresh.SetDocument(std::string_view(doc.GetDoc()));
    std::vector<uint64_t> a, b;
    Collect(doc, a);
    Collect(fresh, b);
    if (a != b)
        abort();
}

// Visits every element and node of the document through the navigation calls.
void Walk(CXmlDocument& doc) {
    doc.ResetPosition();
    int steps = 0;
    while (steps++ < 4096) {
        int type = doc.FindNode();
        if (type == 0) {
            if (!doc.LeaveElement())
                break;
            continue;
        }
        (void)doc.GetNodeName();
        (void)doc.GetText(doc.GetCurrentPos());
        (void)doc.GetAttribute(doc.GetCurrentPos(), "a");
        (void)doc.GetAttributeName(0);
        if (type == CXmlDocument::MNT_ELEMENT) {
            (void)doc.GetElementPath(doc.GetCurrentPos());
            (void)doc.GetSubDocument(doc.GetCurrentPos());
            doc.EnterElement();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    // The first four bytes pick four steps of moves and edits; the rest is the document, and its
    // first half also serves as the text the edits write.
    std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
    CXmlDocument doc;
    doc.SetDocument(text);
    CheckTable(doc);
    Walk(doc);
    bool comparable = !(doc.Record(0)->flags & XmlElementRecord::kIllFormed);
    const std::string half(text.substr(0, text.size() / 2));

    doc.ResetPosition();
    for (int step = 0; step < 4; ++step) {
        const uint8_t ops = data[step];
        // Move first: a few steps of node or element navigation.
        for (int i = 0; i < (ops & 3); ++i) {
            if (ops & 4) {
                doc.FindNode();
            } else if (!doc.FindElement(nullptr)) {
                doc.EnterElement();
            }
        }
        const int flags = ((ops >> 3) & 0x0F) | ((ops & 0x10) ? CXmlDocument::MNF_CHILD : 0) |
                          ((ops & 0x20) ? CXmlDocument::MNF_INSERT : 0);
        switch (ops >> 5) {
            case 0:
                doc.AddElement("n", half.c_str(), flags);
                break;
            case 1:
                doc.SetAttribute(doc.GetCurrentPos(), (ops & 8) ? "a" : "b", half.c_str());
                break;
            case 2:
                comparable &= doc.AddSubDocument(half.c_str(), flags);
                break;
            case 3:
                comparable &= doc.SetElementContent(half.c_str());
                break;
            case 4:
                doc.SetText(doc.GetCurrentPos(), half.c_str(), flags & 0x0F);
                break;
            case 5:
                doc.AddNode(1 << (ops & 7), (ops & 8) ? half.c_str() : "x", flags);
                break;
            case 6:
                if (ops & 8) {
                    doc.RemoveNode();
                } else {
                    doc.RemoveElement();
                }
                break;
            default:
                doc.FindChildElement(nullptr);
                doc.RemoveChildElement();
                doc.SavePosition("p");
                doc.RestorePosition("p");
                break;
        }
        if (comparable)
            CheckTable(doc);
    }
    Walk(doc);
    return 0;
}
