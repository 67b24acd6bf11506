/*
 * Turns a jsoncpp value into indented text by a recursive walk that appends to one growing string.
 * The end of the text so far decides whether the next piece starts a new line. A filled array is
 * first tried on one line, unless its length or contents rule that out, with separate writers
 * rendering its elements, and is otherwise broken over several lines. String values, member names
 * and QuoteJsonString share one escaping routine.
 */
#include "plugin/StyledJson.h"

#include <json/writer.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

namespace {

void AppendQuoted(std::string& out, std::string_view text);

// Arrays of scalars whose one-line form stays below this width are written on one line.
constexpr std::size_t kRightMargin = 74;

// Holds the text so far and the current indent; each level adds three blanks to indent_ and takes
// them off again before its closing bracket.
class StyledWriter {
public:
    std::string Write(const Json::Value& root) {
        doc_.clear();
        WriteValue(root);
        // WriteArray strips this line feed from an element's text, so the two must change
        // together.
        doc_ += '\n';
        return std::move(doc_);
    }

private:
    // Appends a value that is neither an object nor an array.
    void AppendScalar(const Json::Value& v) {
        switch (v.type()) {
            case Json::nullValue:
                doc_ += "null";
                return;
            case Json::intValue:
                AppendNumber(v.asLargestInt());
                return;
            case Json::uintValue:
                AppendNumber(v.asLargestUInt());
                return;
            case Json::realValue:
                doc_ += Json::valueToString(v.asDouble());
                return;
            case Json::stringValue: {
                const char* begin = nullptr;
                const char* end = nullptr;
                if (!v.getString(&begin, &end))
                    begin = end = nullptr;
                AppendQuoted(doc_, std::string_view(begin, static_cast<std::size_t>(end - begin)));
                return;
            }
            case Json::booleanValue:
                doc_ += v.asBool() ? "true" : "false";
                return;
            default:
                return;
        }
    }

    template <class N>
    void AppendNumber(N n) {
        // A 64-bit number takes at most 20 characters, sign included; to_chars writes no
        // terminating zero, hence the append up to r.ptr.
        char text[24];
        const auto r = std::to_chars(text, text + sizeof text, n);
        doc_.append(text, r.ptr);
    }

    // Starts a new indented line unless the text ends in a blank, which marks a place already
    // prepared: after "name" : or after an indent just written. A filled object or array therefore
    // opens right there. An empty text gets no line feed before it.
    void WriteIndent() {
        if (!doc_.empty()) {
            if (doc_.back() == ' ')
                return;  // a member's value goes on the name's line
            if (doc_.back() != '\n')
                doc_ += '\n';
        }
        doc_ += indent_;
    }

    void WriteWithIndent(std::string_view text) {
        WriteIndent();
        doc_ += text;
    }

    void WriteValue(const Json::Value& v) {
        if (v.isObject()) {
            if (v.empty()) {
                doc_ += "{}";
                return;
            }
            WriteWithIndent("{");
            indent_ += "   ";
            // jsoncpp keeps the members ordered by the unsigned bytes of their names (memcmp, then
            // length): the order they are written in.
            for (auto it = v.begin(); it != v.end();) {
                const char* end = nullptr;
                const char* name = it.memberName(&end);
                WriteIndent();
                AppendQuoted(doc_, std::string_view(name, static_cast<std::size_t>(end - name)));
                doc_ += " : ";
                WriteValue(*it);
                if (++it != v.end())
                    doc_ += ',';
            }
            indent_.resize(indent_.size() - 3);
            WriteWithIndent("}");
        } else if (v.isArray()) {
            WriteArray(v);
        } else {
            AppendScalar(v);
        }
    }

    void WriteArray(const Json::Value& v) {
        Json::ArrayIndex size = v.size();
        if (size == 0) {
            doc_ += "[]";
            return;
        }
        // Even one-character elements need about three columns each, so 25 of them (75) are too
        // many and needn't be rendered; 24 (72) go on to be measured.
        bool multiLine = size * 3 >= kRightMargin;
        // Only filled containers force several lines; an empty {} or [] is measured like a scalar.
        for (Json::ArrayIndex i = 0; i < size && !multiLine; ++i)
            multiLine = (v[i].isArray() || v[i].isObject()) && !v[i].empty();
        std::vector<std::string> parts;
        if (!multiLine) {
            // The brackets with their blanks take 4 and each ", " takes 2: for 1, 2, 3 that is 4 +
            // 4 + 3 = 11, the length of [ 1, 2, 3 ]. Bytes are counted, without the indent or the
            // member's name.
            std::size_t length = 4 + (size - 1) * 2;
            for (Json::ArrayIndex i = 0; i < size; ++i) {
                StyledWriter child;
                std::string text = child.Write(v[i]);
                text.pop_back();
                length += text.size();
                parts.push_back(std::move(text));
            }
            multiLine = length >= kRightMargin;
        }
        if (!multiLine) {
            doc_ += "[ ";
            for (Json::ArrayIndex i = 0; i < size; ++i) {
                if (i)
                    doc_ += ", ";
                doc_ += parts[i];
            }
            doc_ += " ]";
            return;
        }
        WriteWithIndent("[");
        indent_ += "   ";
        for (Json::ArrayIndex i = 0; i < size; ++i) {
            WriteIndent();
            WriteValue(v[i]);
            if (i + 1 < size)
                doc_ += ',';
        }
        indent_.resize(indent_.size() - 3);
        WriteWithIndent("]");
    }

    std::string doc_;
    std::string indent_;
};

}  // namespace

std::string QuoteJsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendQuoted(out, text);
    return out;
}

namespace {

// Copies stretches of ordinary bytes whole and breaks them only at a byte to escape: for a"b it
// appends a, then the escaped mark, and b after the loop.
void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run = 0;  // the start of the bytes that pass unchanged, copied whole
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Without the cast a byte of 0x80 or above would be negative where char is signed, and be
        // taken for a control byte.
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20)
            continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04X",
                              static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buf;
        }
    }
    out.append(text.substr(run));
    out += '"';
}

}  // namespace

std::string WriteStyledJson(const Json::Value& value) {
    return StyledWriter().Write(value);
}
