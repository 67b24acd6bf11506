#include "plugin/StyledJson.h"

#include <json/writer.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Arrays of scalars whose one-line form stays below this width are written on one line.
constexpr std::size_t kRightMargin = 74;

class StyledWriter {
public:
    std::string Write(const Json::Value& root) {
        doc_.clear();
        WriteValue(root);
        doc_ += '\n';
        return std::move(doc_);
    }

private:
    static std::string Scalar(const Json::Value& v) {
        switch (v.type()) {
            case Json::nullValue:
                return "null";
            case Json::intValue:
                return std::to_string(v.asLargestInt());
            case Json::uintValue:
                return std::to_string(v.asLargestUInt());
            case Json::realValue:
                return Json::valueToString(v.asDouble());
            case Json::stringValue:
                return QuoteJsonString(v.asString());
            case Json::booleanValue:
                return v.asBool() ? "true" : "false";
            default:
                return {};
        }
    }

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
            std::vector<std::string> names = v.getMemberNames();
            if (names.empty()) {
                doc_ += "{}";
                return;
            }
            std::sort(names.begin(), names.end());  // std::string orders by unsigned bytes
            WriteWithIndent("{");
            indent_ += "   ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                WriteWithIndent(QuoteJsonString(names[i]));
                doc_ += " : ";
                WriteValue(v[names[i]]);
                if (i + 1 < names.size())
                    doc_ += ',';
            }
            indent_.resize(indent_.size() - 3);
            WriteWithIndent("}");
        } else if (v.isArray()) {
            WriteArray(v);
        } else {
            doc_ += Scalar(v);
        }
    }

    void WriteArray(const Json::Value& v) {
        Json::ArrayIndex size = v.size();
        if (size == 0) {
            doc_ += "[]";
            return;
        }
        bool multiLine = size * 3 >= kRightMargin;
        for (Json::ArrayIndex i = 0; i < size && !multiLine; ++i)
            multiLine = (v[i].isArray() || v[i].isObject()) && !v[i].empty();
        std::vector<std::string> parts;
        if (!multiLine) {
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
    out += '"';
    for (char c : text) {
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
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string WriteStyledJson(const Json::Value& value) {
    return StyledWriter().Write(value);
}
