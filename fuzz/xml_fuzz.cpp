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
    if (size == 0)
        return 0;
    // The first byte picks the edits; the rest is the document.
    const uint8_t ops = data[0];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    CXmlDocument doc;
    doc.SetDocument(text);
    CheckTable(doc);
    Walk(doc);
    bool comparable = !(doc.Record(0)->flags & XmlElementRecord::kIllFormed);

    doc.ResetPosition();
    doc.FindElement(nullptr);
    const int flags = (ops & 0x0F) | ((ops & 0x10) ? CXmlDocument::MNF_CHILD : 0) |
                      ((ops & 0x20) ? CXmlDocument::MNF_INSERT : 0);
    const std::string half(text.substr(0, text.size() / 2));
    switch (ops >> 6) {
        case 0:
            doc.AddElement("n", half.c_str(), flags);
            doc.SetAttribute(doc.GetCurrentPos(), "a", half.c_str());
            break;
        case 1:
            comparable &= doc.AddSubDocument(half.c_str(), flags);
            doc.FindNode();
            doc.RemoveNode();
            break;
        case 2:
            comparable &= doc.SetElementContent(half.c_str());
            doc.FindChildElement(nullptr);
            doc.RemoveChildElement();
            break;
        default:
            doc.FindNode(ops & 0x3F);
            doc.SetText(doc.GetCurrentPos(), half.c_str(), flags & 0x0F);
            doc.AddNode(1 << (ops & 7), "x", flags);
            doc.RemoveElement();
            break;
    }
    if (comparable)
        CheckTable(doc);
    Walk(doc);
    return 0;
}
