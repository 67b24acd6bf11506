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
