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

class CDeviceBase {
public:
    CDeviceBase() = default;
    // Frees the provider module; the implementations give their open handles back first.
    virtual ~CDeviceBase();
    CDeviceBase(const CDeviceBase&) = delete;
    CDeviceBase& operator=(const CDeviceBase&) = delete;

    virtual bool LoadProvider(std::string library) = 0;
    virtual bool GetDeviceSn(std::string& serial);       // base: empty, true
    virtual bool GetHTDeviceType(std::string& product);  // base: empty, true
    virtual bool GetCert(std::string& signCert, std::string& encCert) = 0;
    virtual bool VerifyPin(std::string pin, uint32_t& retryLeft) = 0;
    virtual bool ChangePin(std::string oldPin, std::string newPin, uint32_t& retryLeft) = 0;
    virtual bool GetRetryCount(uint32_t& retryLeft) = 0;
    virtual bool RegistCert(std::string csp) = 0;
    virtual bool RegistCurrentCert(std::string csp) = 0;
    virtual bool UnRegistCert(std::string csp) = 0;

    bool IsLoaded() const { return m_bLoaded; }
    bool HoldsModule() const { return m_hModule != nullptr; }

    // Where a library name is loaded from: an absolute path as it is, a drive path ("C:\...")
    // through the folder map, a relative path under the program folder, and a bare file name from
    // the program folder when it is there, else by the system's search (never the current folder).
    static std::string LibraryPath(const std::string& library);

    // The names of a name list (each ended by a zero byte, an empty name after the last), read
    // only within the buffer: a name that runs to the buffer's end without its zero is dropped.
    static std::vector<std::string> SplitNameList(const char* buffer, size_t size);

protected:
    // Loads the library (no module held on failure).
    bool OpenModule(const std::string& library);
    // Resolves one entry point; false when it is missing.
    template <typename Fn>
    bool Resolve(const char* name, Fn& fn) {
        fn = reinterpret_cast<Fn>(Symbol(name));
        return fn != nullptr;
    }
    void FreeModule();

    void* m_hModule = nullptr;
    bool m_bLoaded = false;

private:
    void* Symbol(const char* name) const;
};
