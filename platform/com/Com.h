// A small component model in place of COM: class and interface ids, a registry of factories by
// class id, reference-counted objects whose operations are addressed by slot number, and the
// value types that cross to them (HRESULT, BSTR, VARIANT, VARIANT_BOOL).
//
// Slots keep the numbering of a dual interface: 0 to 2 are IUnknown's, 3 to 6 IDispatch's, and an
// object's own operations start at slot 7. An operation takes its [in] values in order and fills
// at most one [out] value, whose kind the caller sets before the call (a null BSTR, a 0 long, an
// empty VARIANT, a null interface, ...); the callee writes a value of that kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zeva::platform::com {

using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);

inline constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
inline constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};
    friend bool operator==(const GUID&, const GUID&) = default;
    friend auto operator<=>(const GUID&, const GUID&) = default;
};
using CLSID = GUID;
using IID = GUID;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, either case) into a GUID.
std::optional<GUID> GuidFromString(std::string_view text);
// The registry form: braces, upper-case digits.
std::string GuidToString(const GUID& guid);

extern const IID IID_IUnknown;
extern const IID IID_IDispatch;

// A BSTR: UTF-16 text that may be NULL (std::nullopt), which is not the same as empty.
using BSTR = std::optional<std::u16string>;

using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

using VARTYPE = std::uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UI4 = 19;

// A VARIANT holding one of the kinds above; `VariantClear` gives it back to VT_EMPTY.
struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    std::int32_t lVal = 0;
    std::uint32_t ulVal = 0;
    VARIANT_BOOL boolVal = VARIANT_FALSE;
    BSTR bstrVal;
    friend bool operator==(const VARIANT&, const VARIANT&) = default;
};
void VariantClear(VARIANT* v);
VARIANT VariantFromBstr(BSTR text);

// A counted reference: takes a reference when copied, releases it when it ends.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_)
            p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    // Takes over a reference the caller already owns (an [out] pointer of an operation).
    static ComPtr Attach(T* p) {
        ComPtr r;
        r.p_ = p;
        return r;
    }
    // Takes a new reference on `p`.
    static ComPtr Share(T* p) {
        if (p)
            p->AddRef();
        return Attach(p);
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset() {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }

private:
    T* p_ = nullptr;
};

class IDispatch;

// One [in] or [out] value of an operation.
using Value =
    std::variant<std::monostate, std::int32_t, std::uint32_t, VARIANT_BOOL, BSTR, VARIANT, ComPtr<IDispatch>>;

class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

class IDispatch : public IUnknown {
public:
    // Calls the operation at `slot` (7 and up) with the [in] values and, when the operation has
    // one, its [out] value (null when it has none).
    virtual HRESULT Invoke(int slot, std::span<const Value> in, Value* out) = 0;
};

// Base of objects: the reference count, and QueryInterface over IUnknown, IDispatch and the
// one interface id the object implements. The object deletes itself at the last Release.
class DispatchObject : public IDispatch {
public:
    explicit DispatchObject(const IID& iid) : iid_(iid) {}
    HRESULT QueryInterface(const IID& iid, void** out) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

private:
    IID iid_;
    std::atomic<std::uint32_t> refs_{1};
};

// Factories by class id. A factory makes an object and hands out one reference to the interface
// asked for, or returns a failure.
using Factory = std::function<HRESULT(const IID& iid, ComPtr<IDispatch>* out)>;
void RegisterClassFactory(const CLSID& clsid, Factory factory);
void UnregisterClassFactory(const CLSID& clsid);
// While set, creating the class fails as an unregistered class does (for tests).
void SetCreationFails(const CLSID& clsid, bool fails);

// Creates an object of the class for the interface (any server context). REGDB_E_CLASSNOTREG
// when no factory is registered or creation was made to fail; the factory's failure otherwise.
HRESULT CoCreateInstance(const CLSID& clsid, const IID& iid, ComPtr<IDispatch>* out);

// Per-thread initialisation; nothing to set up here, kept so callers read as they would on COM.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

}  // namespace zeva::platform::com
