/*
 * Turns a skin file into a tree of SkinNode values by moving the XML document's position from
 * element to element, and registers that walk as the DirectUI builder's reader. Size,
 * well-formedness and the absence of a document type are checked before the walk, which then keeps
 * its own limits on depth and node count. A failure at any of these steps gives nullopt, so a
 * half-read tree is not handed out.
 */
#include "shell/controls/SkinReader.h"

#include <system_error>

#include "foundation/XmlDocument.h"

using zeva::platform::dui::SkinNode;

namespace {

constexpr std::uintmax_t kMaxSkinBytes = 1 << 20;
constexpr int kMaxDepth = 32;
constexpr int kMaxAttributes = 64;
constexpr int kMaxNodes = 5000;

// Reads the element at the document's current position and, below it, its children.
bool ReadElement(CXmlDocument& xml, SkinNode& node, int depth, int& count) {
    // The root has depth 0, so 32 nested levels pass and a 33rd fails. The count is shared by the
    // whole recursion: element 5001 ends the read wherever it stands.
    if (depth >= kMaxDepth || ++count > kMaxNodes) {
        return false;
    }
    node.name = xml.GetTagName();
    for (int i = 0; i < kMaxAttributes; ++i) {
        std::string name = xml.GetAttributeName(i);
        if (name.empty()) {
            break;
        }
        node.attributes.emplace_back(name, xml.GetAttribute(name.c_str()));
    }
    if (!xml.EnterElement()) {
        return true;
    }
    bool ok = true;
    while (ok && xml.FindElement()) {
        SkinNode child;
        ok = ReadElement(xml, child, depth + 1, count);
        node.children.push_back(std::move(child));
    }
    // Also runs after a child failed, so each successful EnterElement has its matching leave.
    xml.LeaveElement();
    return ok;
}

}  // namespace

std::optional<SkinNode> ReadSkinWithXmlDocument(const std::filesystem::path& file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxSkinBytes) {
        return std::nullopt;
    }
    CXmlDocument xml;
    if (!xml.Load(file.string()) || !xml.IsWellFormed()) {
        return std::nullopt;
    }
    if (xml.GetDoc().find("<!DOCTYPE") != std::string::npos) {
        return std::nullopt;  // a skin has no document type; refusing it keeps entities out
    }
    xml.ResetPosition();
    if (!xml.FindElement()) {
        return std::nullopt;
    }
    SkinNode root;
    int count = 0;
    if (!ReadElement(xml, root, 0, count)) {
        return std::nullopt;
    }
    return root;
}

void InstallSkinReader() {
    zeva::platform::dui::SetSkinReader(ReadSkinWithXmlDocument);
}
