/*
 * Implements the component model's id parsing, reference counting and object creation. Factories
 * are registered by class id in one mutex-guarded registry, and CoCreateInstance looks one up,
 * runs it and passes on its result. Objects derive from DispatchObject, start with one reference
 * that belongs to their creator, and delete themselves when the count reaches zero.
 */
#include "platform/com/Com.h"
#include "platform/text/AsciiText.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace zeva::platform::com {

namespace {

struct Registry {
    std::mutex lock;
    std::map<CLSID, Factory> factories;
    // Kept apart from the factories, so lifting a forced failure brings the registered factory
    // back into use.
    std::set<CLSID> failing;
};

Registry& TheRegistry() {
    // Built on first use, so a factory can be registered even while other files' static objects
    // are still being constructed.
    static Registry registry;
    return registry;
}

}  // namespace

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

std::optional<GUID> GuidFromString(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36)
        return std::nullopt;
    // Positions of the 32 digits, the hyphens in between.
    std::uint8_t bytes[16];
    std::size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
            if (text[pos] != '-')
                return std::nullopt;
            ++pos;
        }
        // The length was checked as 36, so the last pair is read at 34 and 35 and pos + 1 stays
        // inside the text.
        int hi = HexDigitValue(text[pos]), lo = HexDigitValue(text[pos + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        pos += 2;
    }
    GUID g;
    // Digits are read most significant first, whatever the machine's byte order: "00020400" gives
    // Data1 = 0x00020400.
    g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
              (std::uint32_t{bytes[2]} << 8) | bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    return g;
}

std::string GuidToString(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

void VariantClear(VARIANT* v) {
    if (v)
        *v = VARIANT{};
}

VARIANT VariantFromBstr(BSTR text) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = std::move(text);
    return v;
}

HRESULT DispatchObject::QueryInterface(const IID& iid, void** out) {
    if (!out)
        return E_POINTER;
    if (iid == iid_ || iid == IID_IDispatch || iid == IID_IUnknown) {
        // The caller receives a reference of its own and must release it.
        AddRef();
        *out = static_cast<IDispatch*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

std::uint32_t DispatchObject::AddRef() {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint32_t DispatchObject::Release() {
    // Acquire-release ordering makes what other threads did before dropping their references
    // visible to the thread that deletes. The count is kept in a local because the object is gone
    // after the delete.
    std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

void RegisterClassFactory(const CLSID& clsid, Factory factory) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.factories[clsid] = std::move(factory);
}

void UnregisterClassFactory(const CLSID& clsid) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.factories.erase(clsid);
}

void SetCreationFails(const CLSID& clsid, bool fails) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    if (fails)
        r.failing.insert(clsid);
    else
        r.failing.erase(clsid);
}

HRESULT CoCreateInstance(const CLSID& clsid, const IID& iid, ComPtr<IDispatch>* out) {
    if (!out)
        return E_POINTER;
    // Cleared first, so each failure below leaves the caller with a null pointer instead of an
    // earlier object.
    out->Reset();
    Factory factory;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> hold(r.lock);
        auto it = r.factories.find(clsid);
        if (it == r.factories.end() || r.failing.count(clsid))
            return REGDB_E_CLASSNOTREG;
        // A copy, so the factory stays usable if another thread unregisters the class while it
        // runs.
        factory = it->second;
    }
    // The factory runs outside the registry's lock: it may create further objects.
    HRESULT hr = factory(iid, out);
    if (FAILED(hr))
        out->Reset();
    return hr;
}

HRESULT CoInitialize(void*) {
    return S_OK;
}
void CoUninitialize() {}

}  // namespace zeva::platform::com
