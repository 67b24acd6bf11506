/*
 * Keeps the state of software tokens as small files and applies one set of rules to them for the
 * token libraries. An entry point first goes through EnterCall, which counts the call and reads
 * the fault to inject, then turns its handle into a Session with Handles::Lookup, and answers
 * through PutNameList or PutBytes. Nothing read from disk is cached, so a changed PIN, counter or
 * absent mark takes effect at the next call. The open handles are the only state in memory, and a
 * mutex guards them.
 */
#include "softtoken/common/SoftToken.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/paths/Paths.h"
#include "tokens/VendorApi.h"

namespace softtoken {

namespace {

// Sorting matters because directory iteration has no fixed order, and FirstApplication relies on a
// stable first name. Errors go to ec instead of throwing, so a missing folder reads as an empty
// list.
std::vector<std::string> SubFolders(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec))
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Cuts trailing line ends and spaces only, so a file saved as "1234" plus a newline reads as
// "1234".
std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

fs::path FamilyFolder(std::string_view family) {
    return zeva::platform::SystemRoot() / "softtoken" / std::string(family);
}

std::vector<fs::path> ListTokens(std::string_view family, bool presentOnly) {
    std::vector<fs::path> tokens;
    fs::path base = FamilyFolder(family);
    for (const auto& name : SubFolders(base)) {
        // These two folders sit beside the tokens but hold the injected faults and call counters.
        if (name == "fail" || name == "calls")
            continue;
        fs::path token = base / name;
        if (!presentOnly || IsPresent(token))
            tokens.push_back(token);
    }
    return tokens;
}

// An empty file gives an empty string, while one that cannot be opened gives nullopt; EnterCall
// depends on the difference.
std::optional<std::string> ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string ReadText(const fs::path& file, const std::string& fallback) {
    auto bytes = ReadBytes(file);
    return bytes ? Trim(*bytes) : fallback;
}

uint32_t ReadNumber(const fs::path& file, uint32_t fallback) {
    std::string text = ReadText(file);
    if (text.empty())
        return fallback;
    char* end = nullptr;
    // Base 0 also accepts hex: "0x1F" gives 31. The whole text has to be a number, so "12abc"
    // stops at the "a" and gives the fallback.
    unsigned long value = std::strtoul(text.c_str(), &end, 0);
    return (end && *end == '\0') ? static_cast<uint32_t>(value) : fallback;
}

bool WriteText(const fs::path& file, std::string_view text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // The text goes to a temporary file in the same folder and is renamed over the target, so a
    // reader finds the old or the new content but not a partial one.
    fs::path tmp = file;
    tmp += ".tmp";
    {
        // The inner scope closes the stream, and so flushes it, before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out)
            return false;
    }
    fs::rename(tmp, file, ec);
    return !ec;
}

bool IsPresent(const fs::path& token) {
    std::error_code ec;
    return fs::is_directory(token, ec) && !fs::exists(token / "absent", ec);
}

bool Listed(const std::vector<std::string>& names, const char* name) {
    return name && std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> Applications(const fs::path& token) {
    return SubFolders(token / "apps");
}

std::vector<std::string> Containers(const fs::path& app) {
    return SubFolders(app);
}

// The lowest name in sort order wins: with "ALPHA" and "DEFAULT" it is "ALPHA". Adding an
// application can thus change which one is used.
fs::path FirstApplication(const fs::path& token) {
    auto apps = Applications(token);
    return apps.empty() ? fs::path() : token / "apps" / apps.front();
}

std::vector<std::string> TokenNames(std::string_view family, bool presentOnly) {
    std::vector<std::string> names;
    for (const auto& token : ListTokens(family, presentOnly))
        names.push_back(token.filename().string());
    return names;
}

uint32_t MaxRetry(const fs::path& token) {
    return ReadNumber(token / "maxretry", 10);
}

uint32_t RetryLeft(const fs::path& token) {
    return ReadNumber(token / "retry", MaxRetry(token));
}

PinResult VerifyPin(const fs::path& token, std::string_view pin) {
    // Testing for 0 before the comparison refuses even the right PIN once locked, and keeps the
    // decrement below from wrapping around.
    uint32_t left = RetryLeft(token);
    if (left == 0)
        return {SAR_PIN_LOCKED, 0};
    if (pin == ReadText(token / "pin")) {
        left = MaxRetry(token);
        WriteText(token / "retry", std::to_string(left));
        return {SAR_OK, left};
    }
    --left;
    WriteText(token / "retry", std::to_string(left));
    // The try that uses up the counter already reports the lock: with 1 left, a wrong PIN stores 0
    // and returns SAR_PIN_LOCKED, not SAR_PIN_INCORRECT.
    return {left == 0 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT, left};
}

PinResult ChangePin(const fs::path& token, std::string_view oldPin, std::string_view newPin) {
    PinResult result = VerifyPin(token, oldPin);
    if (result.code != SAR_OK)
        return result;
    // An empty new PIN is refused after the old one was accepted, so the counter has been restored
    // by then.
    if (newPin.empty() || !WriteText(token / "pin", newPin))
        return {SAR_FAIL, result.retryLeft};
    return result;
}

Fault EnterCall(std::string_view family, std::string_view entry) {
    fs::path base = FamilyFolder(family);
    std::error_code ec;
    // Counting comes before the fault is read, so calls that are made to fail or trap are counted
    // as well.
    if (fs::is_directory(base / "calls", ec)) {
        fs::path counter = base / "calls" / std::string(entry);
        WriteText(counter, std::to_string(ReadNumber(counter, 0) + 1));
    }
    Fault fault;
    auto text = ReadBytes(base / "fail" / std::string(entry));
    if (!text)
        return fault;
    std::string value = Trim(*text);
    if (value == "trap")
        ::raise(SIGTRAP);
    if (value == "badlist") {
        fault.kind = FaultKind::BadList;
    } else if (value == "oversize") {
        fault.kind = FaultKind::Oversize;
    } else {
        fault.kind = FaultKind::Code;
        char* end = nullptr;
        unsigned long code = std::strtoul(value.c_str(), &end, 0);
        // An empty file, other text or the number 0 becomes SAR_FAIL, so a Code fault cannot come
        // out as success.
        fault.code = (end && *end == '\0' && code != 0) ? static_cast<uint32_t>(code) : SAR_FAIL;
    }
    return fault;
}

uint32_t PutNameList(const std::vector<std::string>& names, char* buffer, uint32_t* size,
                     const Fault& fault) {
    if (!size)
        return SAR_INVALIDPARAMERR;
    std::string list;
    for (const auto& name : names) {
        list += name;
        list.push_back('\0');
    }
    list.push_back('\0');
    // An empty list still gets two zero bytes. Otherwise the names "A" and "BC" take 2 + 3 bytes
    // plus the closing zero, 6 in all.
    if (list.size() < 2)
        list.push_back('\0');
    // Tested ahead of the size check, so a buffer of any size is filled and accepted. A size query
    // still gets the true size.
    if (fault.kind == FaultKind::BadList) {
        // A list that never ends: the whole buffer is name bytes.
        if (buffer)
            std::memset(buffer, 'X', *size);
        else
            *size = static_cast<uint32_t>(list.size());
        return SAR_OK;
    }
    if (!buffer) {
        *size = static_cast<uint32_t>(list.size());
        return SAR_OK;
    }
    if (fault.kind == FaultKind::Oversize) {
        // Copies no more than the buffer holds; only the reported length is false. A 100-byte
        // buffer comes back as 164.
        std::memcpy(buffer, list.data(), std::min<size_t>(list.size(), *size));
        *size += 64;
        return SAR_OK;
    }
    if (*size < list.size()) {
        *size = static_cast<uint32_t>(list.size());
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, list.data(), list.size());
    *size = static_cast<uint32_t>(list.size());
    return SAR_OK;
}

uint32_t PutFirstApplicationCert(const fs::path& token, const char* container, bool sign, uint8_t* buffer,
                                 uint32_t* length, const Fault& fault) {
    fs::path app = FirstApplication(token);
    // The name must be found among the containers before it becomes part of a path; a null name is
    // refused here too.
    if (!Listed(Containers(app), container))
        return SAR_INVALIDPARAMERR;
    auto der = ReadBytes(app / container / (sign ? "sign.der" : "enc.der"));
    if (!der)
        return SAR_FAIL;
    return PutBytes(*der, buffer, length, fault);
}

// Follows the steps of PutNameList, except that a BadList fault has no effect on bytes.
uint32_t PutBytes(const std::string& bytes, uint8_t* buffer, uint32_t* length, const Fault& fault) {
    if (!length)
        return SAR_INVALIDPARAMERR;
    if (!buffer) {
        *length = static_cast<uint32_t>(bytes.size());
        return SAR_OK;
    }
    if (fault.kind == FaultKind::Oversize) {
        std::memcpy(buffer, bytes.data(), std::min<size_t>(bytes.size(), *length));
        *length += 64;
        return SAR_OK;
    }
    if (*length < bytes.size()) {
        *length = static_cast<uint32_t>(bytes.size());
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    *length = static_cast<uint32_t>(bytes.size());
    return SAR_OK;
}

}  // namespace softtoken

namespace softtoken {

// Handles run 0x1000, 0x1008, 0x1010 and so on. The counter only grows and starts above zero, so a
// handle is not null and a closed one's value does not return.
void* Handles::Add(Session session) {
    std::lock_guard<std::mutex> guard(lock_);
    uintptr_t handle = next_;
    next_ += 8;
    open_.emplace(handle, std::move(session));
    return reinterpret_cast<void*>(handle);
}

// Returns a copy, so the caller can work on the session without the lock while another thread
// closes the handle.
std::optional<Session> Handles::Get(void* handle) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = open_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == open_.end())
        return std::nullopt;
    return it->second;
}

bool Handles::Remove(void* handle) {
    std::lock_guard<std::mutex> guard(lock_);
    return open_.erase(reinterpret_cast<uintptr_t>(handle)) > 0;
}

// Presence is checked on disk at each call. A pulled token's handle stays in the table and works
// again once the absent mark is gone; session is written only on success.
uint32_t Handles::Lookup(void* handle, Session& session) const {
    auto found = Get(handle);
    if (!found)
        return SAR_INVALIDPARAMERR;
    if (!IsPresent(found->token))
        return SAR_DEVICE_REMOVED;
    session = *found;
    return SAR_OK;
}

}  // namespace softtoken
