/*
 * Registers configurable objects for three component classes and answers their calls from a JSON
 * configuration. A call passes through fixed stages until one answers: the optional recording, the
 * test script, the configured entry for its slot, the getter and setter pairs, and last a default
 * result. Configuration, script and call record are shared by the whole process under g_lock,
 * while property values and call counts belong to one object under its own lock. RegisterStandIns
 * has to run before the classes can be created, but the configuration may change at any time and
 * live objects follow it from their next call.
 */
#include "platform/components/Components.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/codepage/CodePage.h"
#include "platform/paths/Paths.h"

namespace zeva::platform::components {

using namespace zeva::platform::com;

namespace {

std::mutex g_lock;  // guards the configuration, the script and the call record
std::vector<CallRecord> g_calls;
size_t g_recordLimit = 0;                // 0: not recording
std::atomic<bool> g_recording{false};    // read without the lock on every call
std::shared_ptr<const Script> g_script;  // replaced whole, so a running call keeps its own
std::atomic<int> g_live{0};

// The get/set pairs of each interface, by getter slot; the setter is the next slot.
constexpr int kContextPairs[] = {16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 69, 74, 80, 86, 90};
// Both tables must stay in ascending order because Invoke searches them by bisection. A setter's
// slot must not also be listed as a getter: 71 has its setter at 72, and the next pair starts at
// 73.
constexpr int kItemPairs[] = {31,  35,  39,  43,  47,  51,  55,  59,  63,  67,  71,  73,
                              79,  81,  85,  91,  95,  99,  103, 107, 111, 115, 119, 123,
                              127, 131, 135, 139, 143, 147, 151, 155, 159, 163, 174};

// The configuration is replaced whole, never changed in place: a call holds the one it started
// with and reads it without the lock and without copying it.
std::shared_ptr<const Json::Value>& Config() {
    // Use the returned reference only with g_lock held, since the pointer itself is what gets
    // replaced.
    static std::shared_ptr<const Json::Value> config = std::make_shared<const Json::Value>(Json::objectValue);
    return config;
}

std::shared_ptr<const Json::Value> CurrentConfig() {
    std::lock_guard<std::mutex> hold(g_lock);
    return Config();
}

const Json::Value* Member(const Json::Value* object, std::string_view name) {
    // Accepting null lets lookups be nested: a level that is absent or is no object yields null
    // all the way out.
    if (!object || !object->isObject())
        return nullptr;
    return object->find(name.data(), name.data() + name.size());
}

// The component's own object, or null when the configuration has none.
const Json::Value* ComponentConfig(const Json::Value& config, const char* name) {
    const Json::Value* c = Member(&config, name);
    return c && c->isObject() ? c : nullptr;
}

// JSON null becomes a NULL BSTR, which differs from the empty text that "" gives. Values other
// than strings arrive as their JSON text.
BSTR ToBstr(const Json::Value& v) {
    if (v.isNull())
        return std::nullopt;
    if (v.isString())
        return Utf8ToUtf16(v.asString());
    return Utf8ToUtf16(v.toStyledString());
}

// Bools count as 1 or 0, fractions are cut off (2.7 gives 2), and strings, null, arrays and
// objects give 0. The result is 64 bits wide, so unsigned 32-bit values fit before the caller
// narrows them.
std::int64_t ToNumber(const Json::Value& v) {
    if (v.isBool())
        return v.asBool() ? 1 : 0;
    if (v.isInt64())
        return v.asInt64();
    if (v.isUInt64())
        return static_cast<std::int64_t>(v.asUInt64());
    if (v.isNumeric())
        return static_cast<std::int64_t>(v.asDouble());
    return 0;
}

// Writes the configured result into the [out] value, in the kind the caller set.
void FillOut(const Json::Value& result, Value* out, const std::function<ComPtr<IDispatch>()>& makeItem) {
    // The kind already in `out` picks the conversion, not the JSON type. An `out` that holds no
    // kind is left as it is.
    if (std::holds_alternative<std::int32_t>(*out)) {
        *out = static_cast<std::int32_t>(ToNumber(result));
    } else if (std::holds_alternative<std::uint32_t>(*out)) {
        *out = static_cast<std::uint32_t>(ToNumber(result));
    } else if (std::holds_alternative<VARIANT_BOOL>(*out)) {
        *out = result.isBool() ? (result.asBool() ? VARIANT_TRUE : VARIANT_FALSE)
                               : static_cast<VARIANT_BOOL>(ToNumber(result));
    } else if (std::holds_alternative<BSTR>(*out)) {
        *out = ToBstr(result);
    } else if (std::holds_alternative<VARIANT>(*out)) {
        // Starts as VT_EMPTY and stays so for a JSON null or array.
        VARIANT v;
        if (result.isString()) {
            v = VariantFromBstr(Utf8ToUtf16(result.asString()));
        } else if (result.isBool()) {
            v.vt = VT_BOOL;
            v.boolVal = result.asBool() ? VARIANT_TRUE : VARIANT_FALSE;
        } else if (result.isNumeric()) {
            v.vt = VT_I4;
            v.lVal = static_cast<std::int32_t>(ToNumber(result));
        } else if (result.isObject()) {
            // The object form names the kind outright, for those plain JSON cannot express: {"vt":
            // 19, "value": 7} gives a VT_UI4 of 7, where a bare 7 would be VT_I4. A missing value
            // counts as JSON null, so numbers become 0 and a BSTR becomes NULL.
            v.vt = static_cast<VARTYPE>(ToNumber(result.get("vt", 0)));
            const Json::Value& inner = result["value"];
            if (v.vt == VT_BSTR)
                v.bstrVal = ToBstr(inner);
            if (v.vt == VT_I4)
                v.lVal = static_cast<std::int32_t>(ToNumber(inner));
            if (v.vt == VT_UI4)
                v.ulVal = static_cast<std::uint32_t>(ToNumber(inner));
            if (v.vt == VT_BOOL)
                v.boolVal = static_cast<VARIANT_BOOL>(ToNumber(inner) ? VARIANT_TRUE : VARIANT_FALSE);
        }
        *out = std::move(v);
    } else if (std::holds_alternative<ComPtr<IDispatch>>(*out)) {
        *out = result.isNull() ? ComPtr<IDispatch>() : makeItem();
    }
}

// One class plays all the interfaces; the name selects its section of the configuration and the
// pairs say which slots act as properties. Neither is copied, so both must outlive the object, as
// the string literals and constant tables used here do.
class StandIn : public DispatchObject {
public:
    StandIn(const IID& iid, const char* name, std::span<const int> pairs)
        : DispatchObject(iid), name_(name), pairs_(pairs) {
        ++g_live;
    }
    ~StandIn() override { --g_live; }

    HRESULT Invoke(int slot, std::span<const Value> in, Value* out) override {
        std::shared_ptr<const Script> script;
        std::shared_ptr<const Json::Value> config;
        {
            // Script and configuration are taken together, then the lock is dropped. The script
            // therefore runs unlocked and may itself call functions that take g_lock, such as
            // RecordedCalls.
            std::lock_guard<std::mutex> hold(g_lock);
            script = g_script;
            config = Config();
        }
        // The arguments are copied only for a test that looks at them.
        const bool record = g_recording.load(std::memory_order_relaxed);
        const bool scripted = script && *script;
        if (record || scripted) {
            CallRecord call{name_, slot, std::vector<Value>(in.begin(), in.end())};
            if (record) {
                std::lock_guard<std::mutex> hold(g_lock);
                // The limit is checked again under the lock: if recording stopped after the flag
                // was read, it is 0 and the late call is not added.
                if (g_calls.size() < g_recordLimit)
                    g_calls.push_back(call);
            }
            // An object's own operations start at slot 7; a lower one is recorded, never scripted.
            if (scripted && slot >= 7) {
                HRESULT hr = S_OK;
                // When the script returns false, its hr is dropped and the call goes on to the
                // configuration.
                if ((*script)(call, &hr, out))
                    return hr;
            }
        }
        if (slot < 7)
            return E_NOTIMPL;
        char key[16];
        const int keyLength = std::snprintf(key, sizeof key, "%d", slot);
        // Looks up name, then "slots", then the slot number as a decimal string, since JSON keys
        // are text.
        const Json::Value* entry =
            Member(Member(ComponentConfig(*config, name_), "slots"), std::string_view(key, keyLength));
        if (entry && entry->isArray()) {
            // One entry per call of this slot on this object; the last one answers the rest.
            size_t n = 0;
            {
                std::lock_guard<std::mutex> hold(lock_);
                // Counts from 0 per object, so a new object starts again at the first entry.
                n = callCounts_[slot]++;
            }
            // With three entries, calls 1 to 3 use indexes 0 to 2 and a fourth gives min(3, 2) =
            // 2. The empty array is handled first because size() - 1 would wrap around; it counts
            // as no entry.
            entry = entry->empty()
                        ? nullptr
                        : &(*entry)[static_cast<Json::ArrayIndex>(std::min<size_t>(n, entry->size() - 1))];
        }
        // FillOut stands above this class and cannot create an item itself, so it is handed the
        // means to do so.
        auto makeItem = [] { return NewItem(); };
        if (entry && entry->isObject()) {
            // The result is written even if the entry also carries a failing hr. A result for a
            // call without an [out] value is ignored.
            if (const Json::Value* result = Member(entry, "result"); out && result)
                FillOut(*result, out, makeItem);
            const Json::Value* hr = Member(entry, "hr");
            // The code may be written as an unsigned number: 2147500037 is 0x80004005 and narrows
            // to E_FAIL.
            return hr ? static_cast<HRESULT>(ToNumber(*hr)) : S_OK;
        }
        if (!pairs_.empty()) {
            if (std::binary_search(pairs_.begin(), pairs_.end(), slot))
                return Get(slot, out);
            // Slot 32 is no getter, but 31 is, so it sets property 31. Getter and setter thus
            // share one key, the getter's slot.
            if (std::binary_search(pairs_.begin(), pairs_.end(), slot - 1))
                return Set(slot - 1, in, out);
        }
        // Texts come back empty rather than NULL and an interface as a fresh item. Numbers keep
        // what the caller put there.
        if (out) {
            if (std::holds_alternative<BSTR>(*out))
                *out = BSTR(u"");
            if (std::holds_alternative<VARIANT>(*out))
                *out = VariantFromBstr(u"");
            if (std::holds_alternative<ComPtr<IDispatch>>(*out))
                *out = NewItem();
        }
        return S_OK;
    }

    static ComPtr<IDispatch> NewItem() {
        // A new object already counts one reference, so Attach takes it over; Share would add a
        // second that nobody releases.
        return ComPtr<IDispatch>::Attach(new StandIn(IID_IVardexItem, "VardexItem", kItemPairs));
    }

private:
    HRESULT Get(int getter, Value* out) {
        if (!out)
            return E_POINTER;
        std::lock_guard<std::mutex> hold(lock_);
        auto it = properties_.find(getter);
        // A stored value is returned only in the kind the caller asked for. After an int32 was
        // set, reading the property as a BSTR gives empty text, and other mismatches leave the
        // caller's value alone.
        if (it != properties_.end() && it->second.index() == out->index()) {
            *out = it->second;
        } else if (std::holds_alternative<BSTR>(*out)) {
            *out = BSTR(u"");
        }
        return S_OK;
    }

    HRESULT Set(int getter, std::span<const Value> in, Value* out) {
        if (in.size() != 1)
            return DISP_E_BADPARAMCOUNT;
        std::lock_guard<std::mutex> hold(lock_);
        // Stored in whatever kind it came, without conversion; Get does the matching later.
        properties_[getter] = in[0];
        if (out)
            *out = std::int32_t{0};
        return S_OK;
    }

    const char* name_;
    std::span<const int> pairs_;
    // Guards the two maps below. Invoke lets go of g_lock before taking this one, so the two are
    // not nested.
    std::mutex lock_;
    std::map<int, Value> properties_;
    std::map<int, size_t> callCounts_;
};

HRESULT Make(const char* name, const IID& own, std::span<const int> pairs, const IID& iid,
             ComPtr<IDispatch>* out) {
    std::shared_ptr<const Json::Value> config = CurrentConfig();
    const Json::Value* registered = Member(ComponentConfig(*config, name), "registered");
    // A class without this setting can be created; a false value makes creation fail as if no
    // factory existed.
    if (registered && !registered->asBool())
        return REGDB_E_CLASSNOTREG;
    auto object = ComPtr<IDispatch>::Attach(new StandIn(own, name, pairs));
    void* p = nullptr;
    // On success the object briefly has two references, the local pointer's and the one in p,
    // which passes to the caller. On failure the local one is the last, and the object is deleted
    // on return.
    HRESULT hr = object->QueryInterface(iid, &p);
    if (FAILED(hr))
        return hr;
    *out = ComPtr<IDispatch>::Attach(static_cast<IDispatch*>(p));
    return S_OK;
}

bool ParseConfig(std::string_view text, Json::Value* out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        // A root that is not an object is refused, because the lookups go by member name.
        return reader->parse(text.data(), text.data() + text.size(), out, &errors) && out->isObject();
    } catch (const Json::Exception&) {
        return false;
    }
}

}  // namespace

void RegisterStandIns() {
    RegisterClassFactory(CLSID_CertControl, [](const IID& iid, ComPtr<IDispatch>* out) {
        return Make("CertControl", IID_ICertControl, {}, iid, out);
    });
    RegisterClassFactory(CLSID_AuxObject, [](const IID& iid, ComPtr<IDispatch>* out) {
        return Make("AuxObject", IID_IAuxObject, {}, iid, out);
    });
    RegisterClassFactory(CLSID_Vardex, [](const IID& iid, ComPtr<IDispatch>* out) {
        return Make("VardexContext", IID_IVardexContext, kContextPairs, iid, out);
    });
}

bool SetConfigText(std::string_view json) {
    Json::Value parsed;
    // Parsing happens before the lock is taken, and a text that fails leaves the current
    // configuration in force.
    if (!ParseConfig(json, &parsed))
        return false;
    auto shared = std::make_shared<const Json::Value>(std::move(parsed));
    std::lock_guard<std::mutex> hold(g_lock);
    Config() = std::move(shared);
    return true;
}

bool LoadConfigFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file yields empty text, which does not parse, so it reports false like a missing
    // one.
    return SetConfigText(text.str());
}

void LoadDefaultConfig() {
    if (!LoadConfigFile(ProgramFolder() / "config" / "components.json"))
        SetConfigText("{}");
}

std::vector<CallRecord> RecordedCalls() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_calls;
}

void StartRecording(size_t limit) {
    std::lock_guard<std::mutex> hold(g_lock);
    // Each start drops the earlier record. Once the limit is reached the first calls are kept and
    // later ones ignored; a limit of 0 records nothing.
    g_calls.clear();
    g_recordLimit = limit;
    g_recording = limit > 0;
}

void StopRecording() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_recording = false;
    g_recordLimit = 0;
    // Swapping with an empty vector also frees the memory, which clear() would keep. Read
    // RecordedCalls before stopping, as nothing is left afterwards.
    std::vector<CallRecord>().swap(g_calls);
}

void SetScript(Script script) {
    // An empty function is stored as a null pointer, which removes the script. Calls already
    // running finish with the one they hold.
    auto shared = script ? std::make_shared<const Script>(std::move(script)) : nullptr;
    std::lock_guard<std::mutex> hold(g_lock);
    g_script = std::move(shared);
}

int LiveObjects() {
    return g_live.load();
}

}  // namespace zeva::platform::components
