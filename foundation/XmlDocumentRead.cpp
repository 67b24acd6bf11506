// CXmlDocument: reading (names, attributes, texts, sub-documents, paths) and the escaping helpers.
#include "foundation/XmlDocument.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/XmlDocumentInternal.h"
#include "platform/text/AsciiText.h"

using namespace xml_internal;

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
