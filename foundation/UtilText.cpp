// Text and encoding helpers of CUtil.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/Util.h"
#include "platform/codepage/CodePage.h"
#include "platform/text/AsciiText.h"

namespace {

// The bytes a count argument stands for: -1 means up to and including the terminator.
bool InputBytes(const char* text, int count, std::string_view& bytes) {
    // Other negative counts are refused, because the cast to size_t below would turn them into
    // huge lengths. A count of 0 is accepted and gives an empty view.
    if (text == nullptr || count < -1)
        return false;
    bytes = count == -1 ? std::string_view(text, std::strlen(text) + 1)
                        : std::string_view(text, static_cast<size_t>(count));
    return true;
}

// Copies `converted` to a caller's buffer of capacity *size, or reports the size it needs.
bool CopyOut(const std::string& converted, char* out, int* size) {
    // A null buffer or a non-positive size counts as capacity 0, so a caller can ask for the
    // needed size first. An empty result still succeeds then, with *size set to 0.
    const size_t capacity = (out != nullptr && *size > 0) ? static_cast<size_t>(*size) : 0;
    // Nothing is copied in part: 3 converted bytes against a *size of 2 leave the buffer as it was
    // and set *size to 3.
    if (converted.size() > capacity) {
        *size = static_cast<int>(converted.size());
        return false;
    }
    // memcpy must not get a null pointer even for zero bytes, and `out` may be null when the
    // result is empty.
    if (!converted.empty())
        std::memcpy(out, converted.data(), converted.size());
    *size = static_cast<int>(converted.size());
    return true;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

bool CUtil::AnsiToOleString(const char* ansi, std::u16string& wide) {
    wide.clear();
    if (ansi == nullptr)
        return false;
    wide = zeva::platform::Utf8ToUtf16(ansi);
    return true;
}

bool CUtil::AnsiToUtf8(const char* ansi, int count, char* out, int* size) {
    std::string_view bytes;
    if (size == nullptr || !InputBytes(ansi, count, bytes))
        return false;
    // The ANSI code page is UTF-8: through UTF-16 and back, well-formed text comes out unchanged.
    return CopyOut(zeva::platform::NormalizeUtf8(bytes), out, size);
}

bool CUtil::Utf8ToAnsi(const char* utf8, int count, char* out, int* size) {
    std::string_view bytes;
    if (size == nullptr || !InputBytes(utf8, count, bytes))
        return false;
    return CopyOut(zeva::platform::NormalizeUtf8(bytes), out, size);
}

std::string CUtil::Utf8ToAnsiString(const std::string& utf8) {
    return zeva::platform::NormalizeUtf8(utf8);
}

int CUtil::WideToAnsi(const char16_t* wide, int byteLength, char* out, int* size) {
    if (size == nullptr)
        return 0;
    // byteLength counts bytes, not UTF-16 units: 7 converts three units and ignores the last byte,
    // 1 is refused. A null `out` is no size query here.
    if (wide == nullptr || out == nullptr || byteLength / 2 <= 0) {
        *size = 0;
        return 0;
    }
    const std::string converted =
        zeva::platform::Utf16ToUtf8(std::u16string_view(wide, static_cast<size_t>(byteLength / 2)));
    // On failure CopyOut leaves the needed size in *size; returning that would read as bytes
    // written, so it is reset.
    if (!CopyOut(converted, out, size))
        *size = 0;
    return *size;
}

// Decodes groups of four characters; one to three characters left at the end are ignored. On -1
// *size keeps its old value, so the needed size is not reported, and `out` may already hold bytes
// of earlier groups.
int CUtil::Base64Decode(const char* text, int length, unsigned char* out, int* size) {
    if (text == nullptr || size == nullptr)
        return -1;
    const int capacity = out != nullptr ? *size : 0;
    int written = 0;
    for (int i = 0; length - i >= 4; i += 4) {
        uint32_t bits = 0;
        int pads = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int v = 0;
            if (c == '=') {
                ++pads;
            } else if ((v = zeva::platform::Base64DigitValue(c)) < 0) {
                return -1;
            }
            bits = (bits << 6) | static_cast<uint32_t>(v);
        }
        // "TWE=" has one pad, so n is 2: digits 19, 22, 4 and a zero for the pad pack into
        // 0x4D6100, whose top two bytes are "Ma".
        const int n = pads >= 3 ? 0 : 3 - pads;
        if (n > capacity - written)
            return -1;
        for (int k = 0; k < n; ++k)
            out[written++] = static_cast<unsigned char>(bits >> (16 - 8 * k));
        if (pads > 0)
            break;
    }
    *size = written;
    return 0;
}

int CUtil::Base64Encode(const unsigned char* data, int count, char* out, int* size, bool lineBreaks) {
    if (size == nullptr || count < 0 || (data == nullptr && count > 0))
        return -1;
    const int64_t fullGroups = count / 3;
    const int rest = count % 3;
    // One CR LF follows each 64 digits made from whole groups. 48 bytes give 16 groups and one
    // break, so 64 + 2 + 0 + 1 = 67 are needed. A padded last group gets no break, even when it
    // fills a line.
    const int64_t breaks = lineBreaks ? fullGroups * 4 / 64 : 0;
    const int64_t needed = fullGroups * 4 + breaks * 2 + (rest != 0 ? 4 : 0) + 1;
    // The size reported here includes the terminator, the one reported on success does not: 67
    // against 66 for those 48 bytes.
    if (out == nullptr || *size < needed) {
        *size = static_cast<int>(needed);
        return -1;
    }
    char* p = out;
    int produced = 0;
    int i = 0;
    for (; i + 3 <= count; i += 3) {
        const uint32_t bits = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        for (int k = 0; k < 4; ++k)
            *p++ = kBase64Alphabet[(bits >> (18 - 6 * k)) & 0x3F];
        produced += 4;
        if (lineBreaks && produced % 64 == 0) {
            *p++ = '\r';
            *p++ = '\n';
        }
    }
    // `i` now stands at the one or two bytes left over; absent bytes count as zero bits. "M"
    // becomes "TQ==" and "Ma" becomes "TWE=".
    if (rest != 0) {
        const uint32_t bits = (uint32_t(data[i]) << 16) | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
        *p++ = kBase64Alphabet[(bits >> 18) & 0x3F];
        *p++ = kBase64Alphabet[(bits >> 12) & 0x3F];
        *p++ = rest == 2 ? kBase64Alphabet[(bits >> 6) & 0x3F] : '=';
        *p++ = '=';
    }
    *p = '\0';
    *size = static_cast<int>(p - out);
    return 0;
}

bool CUtil::Base64DecodePair(const char* first, const char* second, const char* third) {
    for (const char* text : {second, third}) {
        if (text == nullptr)
            continue;
        const int length = static_cast<int>(std::strlen(text));
        std::string scratch(static_cast<size_t>(length / 4) * 3, '\0');
        int size = static_cast<int>(scratch.size());
        Base64Decode(text, length, reinterpret_cast<unsigned char*>(scratch.data()), &size);
    }
    return true;
}

int CUtil::BytesToHex(const unsigned char* data, int count, char* out, int* size) {
    if (size == nullptr || count < 0)
        return -1;
    const int64_t needed = int64_t{count} * 2 + 1;
    // The size is tested before the pointers, so a null `out` with *size 0 works as a size query:
    // 3 bytes need 7, terminator included.
    if (*size < needed) {
        *size = static_cast<int>(std::min<int64_t>(needed, INT32_MAX));
        return -1;
    }
    if (out == nullptr || (data == nullptr && count > 0))
        return -1;
    // Clears the whole stated capacity, so *size must not exceed the real buffer. The zero left
    // after the last digit is the terminator.
    std::memset(out, 0, static_cast<size_t>(*size));
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < count; ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    *size = count * 2;
    return 0;
}

int CUtil::HexToBytes(const char* hex, int length, unsigned char* out, int* size) {
    if (hex == nullptr || size == nullptr || length < 0)
        return -1;
    std::string digits(hex, static_cast<size_t>(length));
    // A leading zero completes an odd count: "ABC" is read as "0ABC" and gives 0x0A, 0xBC.
    if (digits.size() % 2 != 0)
        digits.insert(digits.begin(), '0');
    // One byte more than the result is required, and the memset leaves it zero: "ABC" needs 3 but
    // reports 2 on success.
    const int needed = static_cast<int>(digits.size() / 2) + 1;
    if (*size < needed) {
        *size = needed;
        return -1;
    }
    if (out == nullptr)
        return -1;
    // Checking every digit before the buffer is touched means a bad one leaves `out` and *size
    // unchanged.
    for (char c : digits) {
        if (zeva::platform::HexDigitValue(c) < 0)
            return -1;
    }
    std::memset(out, 0, static_cast<size_t>(*size));
    for (size_t i = 0; i < digits.size(); i += 2) {
        out[i / 2] = static_cast<unsigned char>(zeva::platform::HexDigitValue(digits[i]) << 4 |
                                                zeva::platform::HexDigitValue(digits[i + 1]));
    }
    *size = static_cast<int>(digits.size() / 2);
    return 0;
}

int CUtil::SwapBytes16(unsigned char* buffer, int length) {
    if (buffer == nullptr || length < 2)
        return 0;
    // Rounds down to whole pairs: of 5 bytes, 4 are swapped and the last stays in place.
    const int covered = length & ~1;
    for (int i = 0; i < covered; i += 2)
        std::swap(buffer[i], buffer[i + 1]);
    return covered;
}

std::string CUtil::GetLocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

int64_t CUtil::FileTimeToTime(uint64_t fileTime) {
    // FILETIME of 1970-01-01 00:00:00 UTC.
    constexpr uint64_t kUnixEpoch = 116444736000000000ULL;
    constexpr uint64_t kTicksPerSecond = 10000000ULL;
    // The operands are unsigned, so the smaller is subtracted from the larger to avoid wrapping.
    // Division truncates toward zero: 1.5 seconds before the epoch gives -1.
    if (fileTime >= kUnixEpoch)
        return static_cast<int64_t>((fileTime - kUnixEpoch) / kTicksPerSecond);
    return -static_cast<int64_t>((kUnixEpoch - fileTime) / kTicksPerSecond);
}

// `delimiters` is a set of characters, not one separator, and pieces are appended without clearing
// the list. ",a,,b," gives "", "a" and "b": a leading delimiter yields an empty piece, a run
// counts once, a trailing one adds nothing. Empty text gives one empty piece.
void CUtil::SplitString(const std::string& text, const std::string& delimiters,
                        std::list<std::string>& pieces) {
    size_t start = 0;
    size_t found = text.find_first_of(delimiters, start);
    while (found != std::string::npos) {
        pieces.push_back(text.substr(start, found - start));
        start = text.find_first_not_of(delimiters, found);
        if (start == std::string::npos)
            return;  // the text ended in delimiters
        found = text.find_first_of(delimiters, start);
    }
    pieces.push_back(text.substr(start));
}
