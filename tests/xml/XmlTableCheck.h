// Checks that an edited document's element table says what a fresh parse of its text says.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/XmlDocument.h"

namespace zeva::test {

// Writes one string per element into out, so that two tables can be compared as plain lists.
// Record(0) holds the link to the top element; a link of 0 means no element, so an empty document
// adds nothing.
inline void CollectTree(const CXmlDocument& doc, std::vector<std::string>& out) {
    std::vector<uint32_t> stack;
    const XmlElementRecord* root = doc.Record(0);
    if (root && root->firstChild)
        stack.push_back(root->firstChild);
    // Pre-order walk: each entry "depth:start+length(start tag/end tag)name".
    while (!stack.empty()) {
        uint32_t pos = stack.back();
        stack.pop_back();
        const XmlElementRecord* r = doc.Record(pos);
        out.push_back(std::to_string(r->depth) + ":" + std::to_string(r->start) + "+" +
                      std::to_string(r->length) + "(" + std::to_string(r->startTagLength) + "/" +
                      std::to_string(r->endTagLength) + ")" + doc.GetTagName(pos) +
                      ((r->flags & XmlElementRecord::kNoEndTag) ? "!" : ""));
        // The sibling goes on the stack first so that the child comes off first:
        // <r><a><b/></a><c/></r> is listed as r, a, b, c.
        if (r->nextSibling)
            stack.push_back(r->nextSibling);
        if (r->firstChild)
            stack.push_back(r->firstChild);
    }
}

inline void ExpectTableMatchesText(const CXmlDocument& doc) {
    // c_str() is read up to its first zero byte, so a document checked here must not contain one.
    CXmlDocument fresh(doc.GetDoc().c_str());
    std::vector<std::string> edited, parsed;
    CollectTree(doc, edited);
    CollectTree(fresh, parsed);
    EXPECT_EQ(edited, parsed) << "text: " << doc.GetDoc();
}

}  // namespace zeva::test
