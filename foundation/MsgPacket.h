// CMsgPacket: the typed key=value message of the key-type query service.
//
// Wire form (integers little-endian, no terminating zero):
//   0  type, 32-bit signed
//   4  length of the pair text in bytes, 32-bit signed (the terminator is not counted)
//   8  pair text: key "=" value for each pair in ascending key order, separated by "$"
//   .. terminator "@$@"
// There is no escaping: a key may not hold "=" or "$", a value may not hold "$".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class CMsgPacket {
public:
    // Results of Serialize and Parse.
    enum Result : int {
        kOk = 0,
        kNullBuffer = 1,
        kBufferTooSmall = 2,  // Serialize: the buffer cannot hold the packet; Parse: shorter than the header
        kUnwritablePair = 3,  // Serialize: a pair holds a separator, or the text is too long to frame
    };

    CMsgPacket() = default;

    // Adds the pair; when the key is already present the first value stays.
    void AddString(const std::string& key, const std::string& value);
    // Adds the number in lower-case hexadecimal ("%x" of its 32-bit two's complement).
    void AddInt(const std::string& key, int32_t value);

    void SetType(int32_t type) { m_type = type; }
    int32_t GetType() const { return m_type; }

    std::map<std::string, std::string>& GetParams() { return m_params; }
    // The value under the key; an absent key is added with an empty value.
    std::string& GetValue(const std::string& key);

    // Writes the packet into buffer; size holds the capacity on entry and the bytes written on
    // success. Nothing is written unless the result is kOk.
    [[nodiscard]] int Serialize(char* buffer, size_t& size) const;
    // Reads a received block of count bytes; pairs already in the packet stay.
    [[nodiscard]] int Parse(const char* buffer, size_t count);

private:
    std::string PairText() const;

    int32_t m_type = 0;
    int32_t m_length = 0;  // length of the pair text as last framed or read
    std::map<std::string, std::string> m_params;
};
