/*
 * Turns a set of key=value pairs into a framed byte block and reads such a block back. The pairs
 * gather in one sorted map, filled by AddString, AddInt and Parse, while Serialize checks them,
 * joins them through PairText and frames the result. Parse adds to what the map already holds, so
 * reading a block on its own needs a fresh packet.
 */
#include "foundation/MsgPacket.h"

#include <cstring>
#include <limits>

namespace {

constexpr size_t kHeader = 8;
constexpr char kTerminator[] = "@$@";
constexpr size_t kTerminatorLength = 3;

void PutInt32(char* out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    // Shifting fixes the byte order whatever the host uses: 300 is written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

int32_t GetInt32(const char* in) {
    uint32_t v = 0;
    // Without the unsigned char step a byte of 0x80 or more could sign-extend and set the higher
    // bytes too.
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return static_cast<int32_t>(v);
}

}  // namespace

void CMsgPacket::AddString(const std::string& key, const std::string& value) {
    m_params.emplace(key, value);
}

void CMsgPacket::AddInt(const std::string& key, int32_t value) {
    static const char kDigits[] = "0123456789abcdef";
    uint32_t v = static_cast<uint32_t>(value);
    std::string text;
    // The body runs once even for 0, giving "0"; 26 yields "a", then "1" in front of it.
    do {
        text.insert(text.begin(), kDigits[v & 0xF]);
        v >>= 4;
    } while (v);
    AddString(key, text);
}

std::string& CMsgPacket::GetValue(const std::string& key) {
    return m_params[key];
}

std::string CMsgPacket::PairText() const {
    std::string text;
    bool first = true;
    for (const auto& [key, value] : m_params) {
        if (!first)
            text += '$';
        first = false;
        text += key;
        text += '=';
        text += value;
    }
    return text;
}

int CMsgPacket::Serialize(char* buffer, size_t& size) const {
    if (!buffer)
        return kNullBuffer;
    // Without escaping, a separator inside a pair would split it differently on the other side.
    for (const auto& [key, value] : m_params) {
        // A value may hold "=" because Parse splits at the first one: "a=b=c" is read as key "a",
        // value "b=c".
        if (key.find_first_of("=$") != std::string::npos || value.find('$') != std::string::npos) {
            return kUnwritablePair;
        }
    }
    const std::string text = PairText();
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return kUnwritablePair;
    const size_t total = kHeader + text.size() + kTerminatorLength;
    if (size < total)
        return kBufferTooSmall;
    PutInt32(buffer, m_type);
    PutInt32(buffer + 4, static_cast<int32_t>(text.size()));
    std::memcpy(buffer + kHeader, text.data(), text.size());
    std::memcpy(buffer + kHeader + text.size(), kTerminator, kTerminatorLength);
    size = total;
    return kOk;
}

int CMsgPacket::Parse(const char* buffer, size_t count) {
    if (!buffer)
        return kNullBuffer;
    if (count < kHeader)
        return kBufferTooSmall;
    m_type = GetInt32(buffer);
    const int32_t declared = GetInt32(buffer + 4);
    // The text ends at the first zero byte, the declared length or the received count, whichever
    // comes first; a negative length declares no text at all.
    size_t limit = count - kHeader;
    // Tested before the cast, since -1 as size_t would pass for a huge length and leave the limit
    // at the whole block.
    if (declared < 0) {
        limit = 0;
    } else if (static_cast<size_t>(declared) < limit) {
        limit = static_cast<size_t>(declared);
    }
    const char* text = buffer + kHeader;
    const void* zero = std::memchr(text, 0, limit);
    if (zero)
        limit = static_cast<size_t>(static_cast<const char*>(zero) - text);
    m_length = static_cast<int32_t>(limit);

    size_t from = 0;
    // With "a=1$b=2" the limit is 7: the first item ends at 3, the next runs from 4 to 7, and from
    // = 8 ends the loop.
    while (from <= limit) {
        const char* item = text + from;
        const void* dollar = std::memchr(item, '$', limit - from);
        const size_t end = dollar ? static_cast<size_t>(static_cast<const char*>(dollar) - text) : limit;
        const std::string_view pair(item, end - from);
        // An item without "=" carries no pair and is passed over.
        if (size_t eq = pair.find('='); eq != std::string_view::npos) {
            AddString(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
        }
        from = end + 1;
    }
    return kOk;
}
