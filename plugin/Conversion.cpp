/*
 * Copies text into a caller's buffer as well-formed UTF-8 and decodes Base64 in groups of up to
 * four digits. Both text directions end in one helper, and the decoder takes digit values from the
 * same function that callers can use. Nothing is kept between calls.
 */
#include "plugin/Conversion.h"

#include <cstring>
#include <string>

#include "platform/codepage/CodePage.h"
#include "platform/text/AsciiText.h"

namespace {

int CopyWithTerminator(const char* text, char* out, int capacity) {
    if (text == nullptr)
        return -1;
    // Both sides are UTF-8, so the conversion through UTF-16 only mends malformed bytes.
    const std::string converted = zeva::platform::NormalizeUtf8(text);
    // The terminator counts too: a 5-byte result needs 6, so a capacity of 5 gives -1.
    const size_t needed = converted.size() + 1;
    if (out == nullptr || capacity < 0 || needed > static_cast<size_t>(capacity))
        return -1;
    std::memcpy(out, converted.c_str(), needed);
    return static_cast<int>(needed);
}

}  // namespace

int Utf8ToAnsi(const char* text, char* out, int capacity) {
    return CopyWithTerminator(text, out, capacity);
}

int AnsiToUtf8(const char* text, char* out, int capacity) {
    return CopyWithTerminator(text, out, capacity);
}

int Base64CharValue(char c) {
    return zeva::platform::Base64DigitValue(c);
}

bool Base64ToBytes(const char* text, int length, unsigned char* out, int* size) {
    if (text == nullptr || size == nullptr)
        return false;
    const long capacity = *size;
    // Once false it stays false: later groups are only counted, though earlier ones may already be
    // in out.
    bool fits = out != nullptr;
    long total = 0;
    int i = 0;
    while (i < length && text[i] != '\0') {
        unsigned bits = 0;
        int n = 0;
        while (n < 4 && i < length) {
            const int v = Base64CharValue(text[i++]);
            if (v < 0)
                continue;
            bits = (bits << 6) | static_cast<unsigned>(v);
            ++n;
        }
        // Whole bytes only: 4, 3, 2 or 1 digits give 3, 2, 1 or 0.
        const int bytes = n * 6 / 8;
        if (fits && total + bytes > capacity)
            fits = false;
        if (fits) {
            // The n * 6 bits, left-aligned into whole bytes.
            const unsigned aligned = bits << (24 - 6 * n);
            // For "TWE=" n is 3 and aligned is 0x4D6100, which yields 0x4D and 0x61.
            for (int k = 0; k < bytes; ++k)
                out[total + k] = static_cast<unsigned char>(aligned >> (16 - 8 * k));
        }
        total += bytes;
    }
    *size = static_cast<int>(total);
    return fits;
}
