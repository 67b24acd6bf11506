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

#include "platform/registry/Registry.h"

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
    static std::string GetModuleFolder();    // the program's folder
    static std::string GetAppDataFolder();   // roaming application data
    static std::string GetAppFolder();       // GetAppDataFolder() + "ZEVA\App\"
    static std::string GetImageFolder();     // GetAppDataFolder() + "ZEVA\Image\"
    static std::string GetTempFolder();      // GetAppDataFolder() + "ZEVA\Temp\"
    static std::string GetSystemFolder();    // "C:\Windows\System32\"
    static std::string GetSysWow64Folder();  // "C:\Windows\SysWOW64\" on 64-bit, "\" on 32-bit
    static std::string GetWindowsFolder();   // "C:\Windows\"

    // ---- Text and encoding (UtilText.cpp) ----
    // "ANSI" is the program's code page, UTF-8. Converting into it replaces each byte that does not
    // start a well-formed UTF-8 sequence, and each lone UTF-16 surrogate, with "?". Helpers that
    // write into a caller's buffer are given its capacity and never write past it.

    // The wide (UTF-16) form of a zero-terminated text. False, with `wide` empty, for a null text.
    [[nodiscard]] static bool AnsiToOleString(const char* ansi, std::u16string& wide);
    // `count` bytes (-1: up to and including the terminator) converted through UTF-16. `size` is
    // in/out: the capacity of `out` in, the bytes written out. When they do not fit, nothing is
    // written, `size` receives the bytes needed and the result is false.
    static bool AnsiToUtf8(const char* ansi, int count, char* out, int* size);
    static bool Utf8ToAnsi(const char* utf8, int count, char* out, int* size);
    static std::string Utf8ToAnsiString(const std::string& utf8);
    // Converts byteLength / 2 UTF-16 units. `size` is in/out (capacity in); the number of bytes
    // written (0 on failure: null arguments, nothing to convert, or no room) goes to `size` and is
    // returned. No terminator is added unless the input holds one.
    [[nodiscard]] static int WideToAnsi(const char16_t* wide, int byteLength, char* out, int* size);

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
    [[nodiscard]] static int BytesToHex(const unsigned char* data, int count, char* out, int* size);
    // An odd-length text gets a leading "0". When `size` is below length / 2 + 1 it receives that
    // and the result is -1; else the buffer is cleared, the bytes written, `size` gets their
    // count and the result is 0. -1 too for a character that is not a hexadecimal digit.
    [[nodiscard]] static int HexToBytes(const char* hex, int length, unsigned char* out, int* size);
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
    // Reads up to 4096 bytes from the start of the file, never more than `capacity`, into the
    // buffer and stores their number in `count`. 0 on success; 1 when the file cannot be opened
    // or read.
    [[nodiscard]] static int ReadFileText(const std::string& path, char* buffer, size_t capacity,
                                          size_t& count);
    // Writes the bytes to the file (created or truncated). 0 on success; 1 when the file cannot be
    // opened or not every byte was written.
    [[nodiscard]] static int WriteFileText(const std::string& path, const char* bytes, size_t count);

    // ---- Registry, versions, devices, network, processes (UtilSystem.cpp) ----
    // Root keys are zeva::platform::RegRoot (platform/registry/Registry.h): LocalMachine,
    // CurrentUser, ClassesRoot. The registry has one view, the 64-bit one.
    using RegRoot = zeva::platform::RegRoot;

    // True when the value exists and the first byte of its data is not 0.
    [[nodiscard]] static bool RegValueNotEmpty(RegRoot root, const std::string& path,
                                               const std::string& name);
    // Reads the value's data into `buffer`; *size holds the buffer's size on entry and the data's
    // size after a read. False when the key or the value is missing (buffer and size untouched),
    // and when the data does not fit (buffer untouched, *size = the size needed; a null buffer
    // only asks for that size).
    [[nodiscard]] static bool RegReadValue(RegRoot root, const std::string& path, const std::string& name,
                                           void* buffer, uint32_t* size);
    // Finds the first key named `keyName` at or below HKLM "SOFTWARE\ZEVA" (depth first) and
    // reads its value `valueName` as text. False when no such key or value exists.
    [[nodiscard]] static bool ReadAppRegValue(const std::string& keyName, const std::string& valueName,
                                              std::string& value);
    [[nodiscard]] static bool ReadAppName(const std::string& keyName, std::string& name);  // value "Name"
    [[nodiscard]] static bool ReadAppUninstall(const std::string& keyName,
                                               std::string& uninstall);  // value "Uninstall"
    // Depth-first search for a key named `wantedName`, starting at the key `keyName` under
    // `parentPath`. `path` is the path of `keyName` on entry and of the match on success.
    [[nodiscard]] static bool EnumRegKeys(RegRoot root, const std::string& parentPath,
                                          const std::string& keyName, const std::string& wantedName,
                                          std::string& path);
    // Writes HKCU ...\Policies\Explorer "NoDriveTypeAutoRun": 221 for mode 0, 189 for mode 1.
    [[nodiscard]] static bool DisableAutoRun(int mode);

    // Appends the edition text ("Windows 7 ", ...; on Linux the distribution's name and a space).
    // 1 on success, also when no text applies; 0 when the version cannot be read.
    static int GetOSName(std::string& name);
    static uint32_t GetOSMajorVersion();  // 6 when the version cannot be read
    // Is the kernel's version at least major.minor.build?
    static bool GetRealVersion(uint16_t major, uint16_t minor, uint16_t build);
    static bool IsWindows10OrLater();
    static int GetOSBits();  // 64 on AMD64 and IA64, else 32
    // Sets `version` to the value "BrowserEngine" of HKLM "Software\Microsoft\Internet Explorer"
    // when the program noted its page view's engine there, else to "Internet Explorer <svcVersion
    // or Version>"; unchanged when none can be read.
    static void GetIEVersion(std::string& version);
    static constexpr const char* kIEKey = "Software\\Microsoft\\Internet Explorer";
    static constexpr const char* kBrowserEngineValue = "BrowserEngine";
    // "<default value of ...\App Paths\IEXPLORE.EXE> -nohome ", or "" when missing.
    static void GetIEPath(std::string& path);

    // Replaces `paths` with the device paths of the present devices of the interface class (the
    // USB device class "{A5DCBF10-6530-11D2-901F-00C04FB951ED}"; other classes have none). False
    // when the devices cannot be listed.
    [[nodiscard]] static bool EnumDeviceInterfaces(const std::string& interfaceClass,
                                                   std::vector<std::string>& paths);
    // The four characters after "vid_" / "pid_" when at least five follow it, else "".
    static std::string GetVidFromPath(const std::string& path);
    static std::string GetPidFromPath(const std::string& path);
    // "00-1A-2B-3C-4D-5E" of the first adapter that is not virtual (else of the last one); "" when
    // there is none.
    static std::string GetMacAddress();
    // The pid of a running process whose executable file name is exactly `exeName`; 0 when none.
    static uint32_t FindProcess(const std::string& exeName);
    // Starts the process-ending tool of the program folder with "-x <name>"; returns 1.
    static int KillProcess(const std::string& processName);
    // Starts "regsvr32 /s <path>" without waiting; true when it started.
    [[nodiscard]] static bool RegisterDll(const std::string& path);
    // Starts a known program (platform/process) with the parameter text, asking for elevation
    // ("runas") from major version 6 on; true when it started. Does not wait.
    [[nodiscard]] static bool RunElevated(const std::string& program, const std::string& parameters);
    // Privileges do not exist here: always true.
    static bool EnablePrivilege(int processId, const std::string& privilege);

    // ---- Certificates (UtilCert.cpp) ----
    // Structure types of DecodeObject.
    static constexpr int X509_BITS = 26;  // a BIT STRING, decoded into a CertBitBlob

    // Key usage bits: the first byte of the bit string in the low byte (0x80 digital signature,
    // 0x40 non-repudiation, 0x20 key encipherment, 0x10 data encipherment, 0x08 key agreement,
    // 0x04 certificate signing, 0x02 CRL signing, 0x01 encipher only), the second byte shifted
    // into the high byte (0x8000 decipher only). False without the extension or with an empty or
    // undecodable bit string.
    [[nodiscard]] static bool GetKeyUsage(const zeva::platform::Certificate& cert, uint16_t& usage);
    // Looks for the first extension whose OID text equals `oid`. `size` is in/out: the value's size
    // is always written; with a buffer, `size` brings the buffer's size, and a buffer too small
    // gives false with nothing copied.
    [[nodiscard]] static bool FindExtension(const char* oid, const zeva::platform::Certificate& cert,
                                            uint8_t* buffer, size_t& size);
    // Decodes DER as `structType`: with a null structure only the needed size is written; with
    // one, `size` brings its size. False for empty input, a failed decode or a structure too small.
    [[nodiscard]] static bool DecodeObject(const uint8_t* encoded, size_t count, int structType,
                                           void* structure, size_t& size);
    // Twelve-digit texts YYMMDDhhmmss (years from 2000), read as local times: true when
    // notBefore <= time <= notAfter. A text that is not twelve digits gives false.
    [[nodiscard]] static bool CheckValidity(const std::string& time, const std::string& notBefore,
                                            const std::string& notAfter);

    // ---- Server reachability (UtilProbe.cpp) ----
    // True when the platform server's interface URL answers at all, whatever the HTTP status:
    // a probe limited to 1 s and, when that fails, one more limited to 2 s.
    [[nodiscard]] static bool IsServerOnline();
};
