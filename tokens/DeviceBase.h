// The token device: one set of operations over the three families of token library.
//
// Texts are byte strings in the program's code page; certificates are DER byte strings. The PIN is
// always the token's user PIN. A device loads its library with LoadProvider and opens the token on
// the first operation that talks to it; the open handles are kept until the device is destroyed.
// One device object must not be used by two threads at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tokens/VendorApi.h"

class CDeviceBase {
public:
    CDeviceBase() = default;
    // Frees the provider module; the implementations give their open handles back first.
    virtual ~CDeviceBase();
    CDeviceBase(const CDeviceBase&) = delete;
    CDeviceBase& operator=(const CDeviceBase&) = delete;

    virtual bool LoadProvider(std::string library) = 0;
    [[nodiscard]] virtual bool GetDeviceSn(std::string& serial);       // base: empty, true
    [[nodiscard]] virtual bool GetHTDeviceType(std::string& product);  // base: empty, true
    [[nodiscard]] virtual bool GetCert(std::string& signCert, std::string& encCert) = 0;
    [[nodiscard]] virtual bool VerifyPin(std::string pin, uint32_t& retryLeft) = 0;
    [[nodiscard]] virtual bool ChangePin(std::string oldPin, std::string newPin, uint32_t& retryLeft) = 0;
    [[nodiscard]] virtual bool GetRetryCount(uint32_t& retryLeft) = 0;
    virtual bool RegistCert(std::string csp) = 0;
    virtual bool RegistCurrentCert(std::string csp) = 0;
    virtual bool UnRegistCert(std::string csp) = 0;

    // Where a library name is loaded from: an absolute path as it is, a drive path ("C:\...")
    // through the folder map, a relative path under the program folder, and a bare file name from
    // the program folder when it is there, else by the system's search (never the current folder).
    static std::string LibraryPath(const std::string& library);

    // The names of a name list (each ended by a zero byte, an empty name after the last), read
    // only within the buffer: a name that runs to the buffer's end without its zero is dropped.
    static std::vector<std::string> SplitNameList(const char* buffer, size_t size);

protected:
    // Loads the library (no module held on failure).
    [[nodiscard]] bool OpenModule(const std::string& library);
    // Resolves one entry point; false when it is missing.
    template <typename Fn>
    bool Resolve(const char* name, Fn& fn) {
        fn = reinterpret_cast<Fn>(Symbol(name));
        return fn != nullptr;
    }
    void FreeModule();

    // One call of a library's name-list function (fn(args..., buffer, &size)) with a buffer of
    // `capacity` bytes; false when the call fails, or tells an empty or a larger list.
    template <typename Fn, typename... Args>
    [[nodiscard]] static bool ReadFixedNameList(Fn fn, ULONG capacity, std::vector<std::string>& names,
                                                Args... args) {
        std::vector<char> list(capacity, '\0');
        ULONG size = capacity;
        if (fn(args..., list.data(), &size) != 0 || size == 0 || size > capacity)
            return false;
        names = SplitNameList(list.data(), size);
        return true;
    }
    // One call of a library's certificate function (fn(args..., buffer, &length)) with a 4096-byte
    // buffer; false when the call fails or tells a longer certificate.
    template <typename Fn, typename... Args>
    [[nodiscard]] static bool ReadCertBuffer(Fn fn, std::string& der, Args... args) {
        constexpr ULONG kCertBufferSize = 4096;
        std::vector<BYTE> buffer(kCertBufferSize, 0);
        ULONG length = kCertBufferSize;
        if (fn(args..., buffer.data(), &length) != 0 || length > kCertBufferSize)
            return false;
        der.assign(reinterpret_cast<const char*>(buffer.data()), length);
        return true;
    }

    void* m_hModule = nullptr;
    bool m_bLoaded = false;

private:
    void* Symbol(const char* name) const;
};
