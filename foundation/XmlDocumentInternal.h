// What the files of CXmlDocument share: the node scanner and attribute reader that parsing,
// navigation, reading and editing all run over the document text, and the edit record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/XmlDocument.h"

namespace xml_internal {

inline bool IsWs(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Document bytes may be zero; strchr would match its own terminator for them.
bool IsOneOf(char c, const char* set);
bool IsNameStart(char c);

// Reads exactly one node starting at `off`; the next node starts right after it.
XmlNodeToken ScanNode(std::string_view s, uint32_t off);
// The node type navigation reports for a scanned token.
int TokenNodeType(const XmlNodeToken& t);
// The name of an element as navigation reads it.
std::string_view ElementName(std::string_view s, uint32_t start, uint32_t startTagLength);
// True when `asked` names `name`: it begins with it and ends there or goes on with one of the
// characters that may follow a name in a query (" ", "=", "/", "[", "]").
bool NameMatches(std::string_view name, const char* asked);

struct AttrToken {
    uint32_t nameStart = 0, nameEnd = 0;
    uint32_t valueStart = 0, valueEnd = 0;
    bool hasValue = false;
    bool quoted = false;
};

// Reads the attributes of a start tag or instruction in [from, end). The first name token is the
// tag name (or target) and is skipped. Returns the offset where the scan stopped.
uint32_t ScanAttributes(std::string_view s, uint32_t from, uint32_t end, std::vector<AttrToken>* out);

}  // namespace xml_internal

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
