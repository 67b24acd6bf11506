// The state of the software tokens, shared by the three token libraries, the token tool and tests.
//
// Every family has a folder <system root>/softtoken/<FAMILY>/ (FAMILY is SKF, CSP or HNXA) with one
// folder per token, listed in name order:
//
//   <token>/serial        serial number (at most 32 bytes are reported)
//   <token>/pcode         product code, decimal (SKF_ReadPCODE)
//   <token>/pin           the user PIN
//   <token>/maxretry      tries allowed (default 10)
//   <token>/retry         tries left; a wrong PIN takes one, the right one restores maxretry,
//                         and at 0 the PIN is locked
//   <token>/vid, pid      USB identifiers (used by the tool's plug command)
//   <token>/absent        present when the token is pulled out: it is not listed, and its open
//                         handles fail with "device removed"
//   <token>/apps/<application>/<container>/
//       type              container type: 0 empty, 1 RSA, 2 ECC
//       sign.der enc.der  DER certificates
//       sign.key enc.key  PEM private keys
//
// The "CSP_" and "HNXA_" libraries know no applications: they work on the first application of a
// token.
//
// Fault injection and call counting, per family:
//   fail/<EntryPoint>     makes every call of that entry point fail. The file holds either a
//                         number (the code to return, decimal or 0x-hex), "badlist" (a name list,
//                         or a device record, with no terminating zero anywhere in the buffer), or
//                         "oversize" (the call succeeds but reports a length 64 bytes larger than
//                         the buffer it was given), or "trap" (the call ends the process with a
//                         breakpoint trap, as a vendor library's fatal error can).
//   calls/<EntryPoint>    when the calls/ folder exists, each call adds one to the number there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace softtoken {

namespace fs = std::filesystem;

fs::path FamilyFolder(std::string_view family);

// Token folders of the family in name order; only those without the "absent" mark when asked.
std::vector<fs::path> ListTokens(std::string_view family, bool presentOnly);

// Reading and writing small files of a token. Missing files read as the default.
std::string ReadText(const fs::path& file, const std::string& fallback = "");
uint32_t ReadNumber(const fs::path& file, uint32_t fallback);
bool WriteText(const fs::path& file, std::string_view text);  // creates folders
std::optional<std::string> ReadBytes(const fs::path& file);

bool IsPresent(const fs::path& token);

// True when the name is one of the names (a null name never is): names from a caller are only
// ever looked up, never used as paths.
bool Listed(const std::vector<std::string>& names, const char* name);

// Applications of a token and containers of an application, in name order.
std::vector<std::string> Applications(const fs::path& token);
std::vector<std::string> Containers(const fs::path& app);
// The folder of the token's first application, the one the "CSP_" and "HNXA_" libraries work on;
// empty when the token has none.
fs::path FirstApplication(const fs::path& token);

// Folder names of the family's tokens (see ListTokens).
std::vector<std::string> TokenNames(std::string_view family, bool presentOnly);

// The PIN rules of every family. Results: 0 accepted, or one of the SAR_PIN_ codes.
struct PinResult {
    uint32_t code;
    uint32_t retryLeft;
};
PinResult VerifyPin(const fs::path& token, std::string_view pin);
PinResult ChangePin(const fs::path& token, std::string_view oldPin, std::string_view newPin);
uint32_t RetryLeft(const fs::path& token);
uint32_t MaxRetry(const fs::path& token);

// Fault injection, see above.
enum class FaultKind { None, Code, BadList, Oversize };
struct Fault {
    FaultKind kind = FaultKind::None;
    uint32_t code = 0;
};
// Counts the call and returns the fault injected for it.
Fault EnterCall(std::string_view family, std::string_view entry);

// Copies a name list (names each ended by a zero, then an empty name) into a caller's buffer
// with the size protocol: no buffer gives the size needed; a buffer too small fails. Applies the
// BadList and Oversize faults.
uint32_t PutNameList(const std::vector<std::string>& names, char* buffer, uint32_t* size, const Fault& fault);
// The same for bytes (certificates).
uint32_t PutBytes(const std::string& bytes, uint8_t* buffer, uint32_t* length, const Fault& fault);
// The signing (sign.der) or encryption (enc.der) certificate of a container of the token's first
// application, with PutBytes: SAR_INVALIDPARAMERR for a container that is not there, SAR_FAIL
// when it holds no such certificate.
uint32_t PutFirstApplicationCert(const fs::path& token, const char* container, bool sign, uint8_t* buffer,
                                 uint32_t* length, const Fault& fault);

}  // namespace softtoken

namespace softtoken {

// What an open handle of a token library stands for.
struct Session {
    fs::path token;
    std::string app;        // application handles and below
    std::string container;  // container handles
};

// Open handles of one library. Handles are never reused, so a stale one is simply unknown.
class Handles {
public:
    void* Add(Session session);
    std::optional<Session> Get(void* handle) const;
    bool Remove(void* handle);
    // A handle's session, as long as its token is still plugged in: SAR_OK, SAR_INVALIDPARAMERR
    // for an unknown handle, SAR_DEVICE_REMOVED for a pulled token.
    uint32_t Lookup(void* handle, Session& session) const;

private:
    mutable std::mutex lock_;
    std::map<uintptr_t, Session> open_;
    uintptr_t next_ = 0x1000;
};

}  // namespace softtoken
