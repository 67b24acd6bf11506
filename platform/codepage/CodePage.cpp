#include "platform/codepage/CodePage.h"
#include "platform/text/AsciiText.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace zeva::platform {

namespace {

inline bool IsTrail(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// The well-formed UTF-8 sequence that starts at text[i]: its length, with its code point in cp;
// 0 when the byte there does not start one.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& cp) {
    const size_t left = text.size() - i;
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char c = at(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    if (c >= 0xC2 && c <= 0xDF) {
        if (left < 2 || !IsTrail(at(1)))
            return 0;
        cp = (char32_t(c & 0x1F) << 6) | (at(1) & 0x3F);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3)
            return 0;
        // The second byte's range excludes overlong forms (E0) and surrogates (ED).
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        if (at(1) < lo || at(1) > hi || !IsTrail(at(2)))
            return 0;
        cp = (char32_t(c & 0x0F) << 12) | (char32_t(at(1) & 0x3F) << 6) | (at(2) & 0x3F);
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4)
            return 0;
        // Excludes overlong forms (F0) and code points above U+10FFFF (F4).
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        if (at(1) < lo || at(1) > hi || !IsTrail(at(2)) || !IsTrail(at(3)))
            return 0;
        cp = (char32_t(c & 0x07) << 18) | (char32_t(at(1) & 0x3F) << 12) | (char32_t(at(2) & 0x3F) << 6) |
             (at(3) & 0x3F);
        return 4;
    }
    return 0;
}

// One iconv conversion descriptor for one call: descriptors keep state and are not shared
// between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok())
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in`. When iconv stops at a sequence it cannot convert (or an incomplete
    // one at the end), "?" is appended and skip(rest) bytes of the input are passed over.
    template <typename Skip>
    std::string Run(std::string_view in, Skip skip) {
        std::string out;
        char buf[1024];
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        while (srcLeft > 0) {
            char* dst = buf;
            size_t dstLeft = sizeof buf;
            const size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            out.append(buf, dst - buf);
            if (r != static_cast<size_t>(-1))
                break;
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: a character that cannot be converted, or a truncated one.
            out += kDefaultChar;
            const size_t n = std::min(srcLeft, std::max<size_t>(1, skip(std::string_view(src, srcLeft))));
            src += n;
            srcLeft -= n;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

private:
    iconv_t cd_;
};

// Without the iconv module only ASCII can be carried over; every other byte is unknown.
std::string AsciiOnly(std::string_view in) {
    std::string out(in);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80)
            c = kDefaultChar;
    }
    return out;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    char32_t cp;
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = DecodeUtf8(bytes, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    char32_t cp;
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = DecodeUtf8(utf8, i, cp);
        if (n == 0) {
            out += static_cast<char16_t>(kDefaultChar);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size() * 3);
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out += kDefaultChar;
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::string NormalizeUtf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    char32_t cp;
    // Well-formed runs are copied whole; ASCII needs no decoding.
    size_t run = 0;
    for (size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t n = DecodeUtf8(utf8, i, cp);
        if (n == 0) {
            out.append(utf8.substr(run, i - run));
            out += kDefaultChar;
            run = ++i;
        } else {
            i += n;
        }
    }
    out.append(utf8.substr(run));
    return out;
}

std::string GbkToUtf8(std::string_view gbk) {
    Converter conv("UTF-8", "GBK");
    if (!conv.ok())
        return AsciiOnly(gbk);
    return conv.Run(gbk, [](std::string_view) { return size_t{1}; });
}

std::string Utf8ToGbk(std::string_view utf8) {
    const std::string valid = NormalizeUtf8(utf8);
    Converter conv("GBK", "UTF-8");
    if (!conv.ok())
        return AsciiOnly(valid);
    // The input is well-formed now, so iconv stops only at a character GBK lacks: skip all of it.
    return conv.Run(valid, [](std::string_view rest) {
        char32_t cp;
        return DecodeUtf8(rest, 0, cp);
    });
}

}  // namespace zeva::platform
