// CUtil: the static helpers every part of the program shares.
//
// Texts are byte strings in the program's code page (UTF-8). Folder texts end with "\"; a
// Windows-form relative text appended to one resolves at the file-system edge
// (zeva::platform::NativePath).
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace zeva::platform {
class Certificate;
}

// A decoded bit string. Decoding does not copy: pbData points into the encoded bytes, which must
// outlive it.
struct CertBitBlob {
    size_t cbData = 0;
    const uint8_t* pbData = nullptr;
    uint32_t cUnusedBits = 0;
};

class CUtil {
public:
    CUtil() = default;
    virtual ~CUtil() = default;

    // ---- Folders (UtilFolders.cpp). None of them creates the folder. ----
    static std::string GetModuleFolder();   // the program's folder
    static std::string GetAppDataFolder();  // roaming application data
    static std::string GetAppFolder();      // GetAppDataFolder() + "ZEVA\App\"
    static std::string GetImageFolder();    // GetAppDataFolder() + "ZEVA\Image\"
    static std::string GetTempFolder();     // GetAppDataFolder() + "ZEVA\Temp\"
    static std::string GetSystemFolder();   // "C:\Windows\System32\"
    static std::string GetSysWow64Folder(); // "C:\Windows\SysWOW64\" on 64-bit, "\" on 32-bit
    static std::string GetWindowsFolder();  // "C:\Windows\"

    // ---- Text and encoding (UtilText.cpp) ----
    // "ANSI" is the program's code page, UTF-8. Converting into it replaces each byte that does not
    // start a well-formed UTF-8 sequence, and each lone UTF-16 surrogate, with "?". Helpers that
    // write into a caller's buffer are given its capacity and never write past it.

    // The wide (UTF-16) form of a zero-terminated text. False, with `wide` empty, for a null text.
    static bool AnsiToOleString(const char* ansi, std::u16string& wide);
    // `count` bytes (-1: up to and including the terminator) converted through UTF-16. `size` is
    // in/out: the capacity of `out` in, the bytes written out. When they do not fit, nothing is
    // written, `size` receives the bytes needed and the result is false.
    static bool AnsiToUtf8(const char* ansi, int count, char* out, int* size);
    static bool Utf8ToAnsi(const char* utf8, int count, char* out, int* size);
    static std::string Utf8ToAnsiString(const std::string& utf8);
    // Converts byteLength / 2 UTF-16 units. `size` is in/out (capacity in); the number of bytes
    // written (0 on failure: null arguments, nothing to convert, or no room) goes to `size` and is
    // returned. No terminator is added unless the input holds one.
    static int WideToAnsi(const char16_t* wide, int byteLength, char* out, int* size);

    // Decodes groups of four characters of standard Base64 ("=" padding ends the text; up to three
    // characters left over at the end are ignored). `size` is in/out: capacity in, bytes decoded
    // out. 0, or -1 for a character outside the alphabet (line breaks included) or when the bytes
    // do not fit the capacity; on -1 `size` is left as it was.
    static int Base64Decode(const char* text, int length, unsigned char* out, int* size);
    // Writes the Base64 text with a terminating zero; with lineBreaks, "\r\n" follows every 64th
    // character of the full groups. `size` is in/out: capacity in, length without the terminator
    // out. 0, or -1 with the size needed (terminator included) in `size` when it does not fit.
    static int Base64Encode(const unsigned char* data, int count, char* out, int* size, bool lineBreaks);
    // Decodes the second and third texts and discards them; always true.
    static bool Base64DecodePair(const char* first, const char* second, const char* third);
    // Two upper-case digits per byte. `size` is in/out: when it is below count * 2 + 1 it receives
    // that and the result is -1; else the buffer is cleared, the digits written, `size` gets
    // count * 2 and the result is 0.
    static int BytesToHex(const unsigned char* data, int count, char* out, int* size);
    // An odd-length text gets a leading "0". When `size` is below length / 2 + 1 it receives that
    // and the result is -1; else the buffer is cleared, the bytes written, `size` gets their
    // count and the result is 0. -1 too for a character that is not a hexadecimal digit.
    static int HexToBytes(const char* hex, int length, unsigned char* out, int* size);
    // Swaps the two bytes of every complete pair in place; the bytes covered, 0 for null.
    static int SwapBytes16(unsigned char* buffer, int length);

    // "YYYY-MM-DD hh:mm:ss", local time.
    static std::string GetLocalTimeText();
    // A FILETIME value (100 ns units since 1601-01-01 UTC) as seconds since 1970-01-01 UTC,
    // rounded toward zero.
    static int64_t FileTimeToTime(uint64_t fileTime);
    // Appends the pieces of `text` between delimiter characters: a run of delimiters separates
    // once, a leading delimiter gives an empty first piece, trailing delimiters add nothing, and
    // an empty text gives one empty piece.
    static void SplitString(const std::string& text, const std::string& delimiters,
                            std::list<std::string>& pieces);


    // ---- Files (UtilFile.cpp) ----


    // ---- Registry, versions, devices, network, processes (UtilSystem.cpp) ----


    // ---- Certificates (UtilCert.cpp) ----
    // Structure types of DecodeObject.
    static constexpr int X509_BITS = 26;  // a BIT STRING, decoded into a CertBitBlob

    // Key usage bits: the first byte of the bit string in the low byte (0x80 digital signature,
    // 0x40 non-repudiation, 0x20 key encipherment, 0x10 data encipherment, 0x08 key agreement,
    // 0x04 certificate signing, 0x02 CRL signing, 0x01 encipher only), the second byte shifted
    // into the high byte (0x8000 decipher only). False without the extension or with an empty or
    // undecodable bit string.
    static bool GetKeyUsage(const zeva::platform::Certificate& cert, uint16_t& usage);
    // Looks for the first extension whose OID text equals `oid`. `size` is in/out: the value's size
    // is always written; with a buffer, `size` brings the buffer's size, and a buffer too small
    // gives false with nothing copied.
    static bool FindExtension(const char* oid, const zeva::platform::Certificate& cert, uint8_t* buffer,
                              size_t& size);
    // Decodes DER as `structType`: with a null structure only the needed size is written; with
    // one, `size` brings its size. False for empty input, a failed decode or a structure too small.
    static bool DecodeObject(const uint8_t* encoded, size_t count, int structType, void* structure,
                             size_t& size);
    // Twelve-digit texts YYMMDDhhmmss (years from 2000), read as local times: true when
    // notBefore <= time <= notAfter. A text that is not twelve digits gives false.
    static bool CheckValidity(const std::string& time, const std::string& notBefore,
                              const std::string& notAfter);

    // ---- Server reachability (UtilProbe.cpp) ----

};
