/*
 * Turns one request text into an HTTP answer, header and JSON body. HandleRequest finds the
 * function id, parses the JSON from there and looks the function up; a RequestRun then converts
 * the parameters to component values, invokes a slot on the control, a fresh auxiliary object or a
 * session's object, and writes the result into the shared answer. Failures inside the run travel
 * as exceptions that HandleRequest turns into answer members, so they get a body too. Session
 * functions find their object by a GUID that an earlier request was given.
 */
#include "plugin/PluginDispatcher.h"

#include <json/value.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "plugin/Conversion.h"
#include "plugin/PluginComponents.h"
#include "plugin/PluginFunctions.h"
#include "plugin/StyledJson.h"

using namespace zeva::platform::com;
using zeva::platform::Utf16ToUtf8;
using zeva::platform::Utf8ToUtf16;

namespace {

constexpr const char kFunctionIdKey[] = "ZEVAFunctionID";
// ReadArgs and SessionCall index this by argCount, so no function may have more than
// kMaxFunctionArgs arguments. Raising that constant needs new names here, or the added entries
// would be null pointers.
constexpr const char* kParamKeys[kMaxFunctionArgs] = {"parameterValue1", "parameterValue2", "parameterValue3",
                                                      "parameterValue4", "parameterValue5"};

// Ends a function with the failure answer: "RetVal" "" and the text in "ErrMsg".
struct FailureAnswer {
    std::string message;
};

// Unwinds to HandleRequest, which has a separate handler for this type: FailureAnswer is not a
// std::exception, so the "Internal error" handler would not take it. References held by ComPtr
// locals are released on the way.
[[noreturn]] void Fail(std::string message) {
    throw FailureAnswer{std::move(message)};
}

std::string HexCode(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

// A member of the request; absent and null are the same.
const Json::Value* Member(const Json::Value& request, const char* key) {
    const Json::Value* v = request.find(key, key + std::char_traits<char>::length(key));
    return v && !v->isNull() ? v : nullptr;
}

std::string WrongKind(const char* key) {
    return std::string("Invalid value of ") + key;
}

// Absent or null gives an empty string, while numbers, arrays and objects end the function. A
// caller that must tell a missing text from an empty one has to ask Member first.
std::string ReadString(const Json::Value& request, const char* key) {
    const Json::Value* v = Member(request, key);
    if (!v)
        return {};
    if (v->isString())
        return v->asString();
    if (v->isBool())
        return v->asBool() ? "true" : "false";
    Fail(WrongKind(key));
}

// A number within [lo, hi], a fraction cut toward zero; true and false are 1 and 0.
std::int64_t ReadNumber(const Json::Value& request, const char* key, std::int64_t lo, std::int64_t hi) {
    const Json::Value* v = Member(request, key);
    if (!v)
        return 0;
    if (v->isBool())
        return v->asBool() ? 1 : 0;
    // jsoncpp also counts a whole-valued double such as 5.0 as an Int64, so the double branch is
    // left with fractions and values too large.
    if (v->isInt64()) {
        std::int64_t n = v->asInt64();
        if (n >= lo && n <= hi)
            return n;
    } else if (v->isUInt64()) {
        // beyond every range read here
    } else if (v->isDouble()) {
        double d = v->asDouble();
        // The range is tested before the cut: 7.9 reads as 7, but 2147483647.5 is refused as an
        // integer and -0.5 as an unsigned.
        if (d >= static_cast<double>(lo) && d <= static_cast<double>(hi))
            return static_cast<std::int64_t>(std::trunc(d));
    }
    Fail(WrongKind(key));
}

std::int32_t ReadInteger(const Json::Value& request, const char* key) {
    return static_cast<std::int32_t>(ReadNumber(request, key, INT32_MIN, INT32_MAX));
}

std::uint32_t ReadUnsigned(const Json::Value& request, const char* key) {
    return static_cast<std::uint32_t>(ReadNumber(request, key, 0, UINT32_MAX));
}

// An absent parameter becomes an empty text or 0 here, not an error. SessionCall and Set refuse it
// before they get this far; Stateless and AuxCall do not.
Value ReadArg(const Json::Value& request, const char* key, ArgKind kind) {
    switch (kind) {
        case ArgKind::String:
            return BSTR(Utf8ToUtf16(ReadString(request, key)));
        case ArgKind::Integer:
            return ReadInteger(request, key);
        case ArgKind::Unsigned:
            return ReadUnsigned(request, key);
        case ArgKind::Variant:
            return VariantFromBstr(Utf8ToUtf16(ReadString(request, key)));
    }
    return {};
}

std::vector<Value> ReadArgs(const Json::Value& request, const PluginFunction& f) {
    std::vector<Value> args;
    for (int i = 0; i < f.argCount; ++i)
        args.push_back(ReadArg(request, kParamKeys[i], f.args[i]));
    return args;
}

// The [out] value an operation with this result fills, set to the kind the caller expects.
Value OutFor(ResultKind kind) {
    switch (kind) {
        case ResultKind::String:
            return BSTR();
        case ResultKind::Integer:
            return std::int32_t{0};
        case ResultKind::Unsigned:
            return std::uint32_t{0};
        case ResultKind::Boolean:
            return VARIANT_BOOL{VARIANT_FALSE};
        case ResultKind::Variant:
            return VARIANT();
        case ResultKind::Item:
            return ComPtr<IDispatch>();
        case ResultKind::Hresult:
            break;
    }
    return {};
}

// With examine false a failing code goes back to the caller instead of ending the function; a null
// object ends it either way.
HRESULT Call(const ComPtr<IDispatch>& object, int slot, const std::vector<Value>& args, Value* out,
             bool examine = true) {
    if (!object)
        Fail("Component object not available");
    HRESULT hr = object->Invoke(slot, args, out);
    if (examine && FAILED(hr))
        Fail("Component call failed: " + HexCode(hr));
    return hr;
}

// Holds a BSTR result's text, or none for a NULL BSTR (or a wrong kind).
std::optional<std::string> TextOf(const Value& out) {
    if (const BSTR* b = std::get_if<BSTR>(&out); b && *b)
        return Utf16ToUtf8(**b);
    return std::nullopt;
}

template <class T>
T NumberOf(const Value& out) {
    const T* n = std::get_if<T>(&out);
    return n ? *n : T{};
}

// Serves a single request and is made for it alone. It holds references and a view, so the
// request, the answer, the origin text and the dispatcher's objects must outlive it.
class RequestRun {
public:
    RequestRun(CPluginSessions& sessions, const ComPtr<IDispatch>& control, const CLSID& vardex,
               const CLSID& aux, const Json::Value& request, Json::Value& answer, std::string_view origin)
        : sessions_(sessions),
          origin_(origin),
          control_(control),
          vardex_(vardex),
          aux_(aux),
          request_(request),
          answer_(answer) {}

    void Run(const PluginFunction& f) {
        switch (f.session) {
            case SessionRule::None:
                return Stateless(f);
            case SessionRule::AuxObject:
                return AuxCall(f);
            case SessionRule::OpenContext:
                return OpenContext();
            case SessionRule::CloseContext:
            case SessionRule::CloseItem:
                return Close(f.session == SessionRule::CloseContext);
            case SessionRule::Context:
            case SessionRule::Item:
                if (f.form == FunctionForm::Call)
                    return SessionCall(f);
                if (f.form == FunctionForm::Get)
                    return Get(f);
                return Set(f);
        }
    }

private:
    bool OnContext(const PluginFunction& f) const { return f.session == SessionRule::Context; }
    const char* GuidKey(bool context) const { return context ? "iccx_guid" : "icx_guid"; }

    void Answer(Json::Value retVal) { answer_["RetVal"] = std::move(retVal); }
    void Answer(Json::Value retVal, const char* errMsg) {
        answer_["RetVal"] = std::move(retVal);
        answer_["ErrMsg"] = errMsg;
    }
    void AnswerText(const std::optional<std::string>& text) { Answer(text ? *text : std::string()); }

    // The expiry time a request gives its session: now plus "timeout" (ms, cut to seconds).
    std::int64_t RequestExpiry() const {
        // The division below drops the rest: 2500 gives now + 2 and 999 gives now. A timeout of a
        // wrong kind throws from here, so the place of the call decides what has already happened
        // by then.
        std::int64_t now = sessions_.Now();
        if (!Member(request_, "timeout"))
            return now + SESSION_TIMEOUT_DEFAULT;
        // A page may not keep an idle session for longer than the ceiling; every call renews it.
        return now + std::min<std::int64_t>(ReadInteger(request_, "timeout") / 1000, SESSION_TIMEOUT_MAX);
    }

    void Renew(const std::string& guid) { sessions_.Renew(guid, RequestExpiry()); }

    bool Find(bool context, const std::string& guid, ComPtr<IDispatch>* object) const {
        return context ? sessions_.FindContext(guid, object) : sessions_.FindItem(guid, object);
    }

    void Stateless(const PluginFunction& f) {
        // Parameters are converted before the control is looked at, so a bad parameter is what
        // gets reported when both are at fault.
        std::vector<Value> args = ReadArgs(request_, f);
        if (!control_)
            Fail("Certificate control not available");
        Value out = OutFor(f.result);
        // An Hresult function passes no out value, as its code is the answer. Call has already
        // thrown on failing codes, so only success codes such as 0 or 1 get to the page.
        HRESULT hr = Call(control_, f.slot, args, f.result == ResultKind::Hresult ? nullptr : &out);
        if (f.result == ResultKind::Hresult)
            Answer(hr);
        else if (f.result == ResultKind::Integer)
            Answer(NumberOf<std::int32_t>(out));
        else
            AnswerText(TextOf(out));
    }

    void AuxCall(const PluginFunction& f) {
        ComPtr<IDispatch> aux;
        // Created for this call and released when aux goes out of scope, also when a parameter or
        // the call fails. Creation comes first, so its failure is reported ahead of a bad
        // parameter.
        HRESULT hr = CoCreateInstance(aux_, IID_IAuxObject, &aux);
        if (FAILED(hr))
            Fail("Auxiliary object not available: " + HexCode(hr));
        std::vector<Value> args = ReadArgs(request_, f);
        Value out = OutFor(f.result);
        Call(aux, f.slot, args, &out);
        AnswerText(TextOf(out));
    }

    void OpenContext() {
        // Read first, so that a bad timeout ends the request before a component object is created.
        std::int64_t expiry = RequestExpiry();
        ComPtr<IDispatch> context;
        HRESULT hr = CoCreateInstance(vardex_, IID_IVardexContext, &context);
        if (FAILED(hr))
            Fail("VARDEX component not available: " + HexCode(hr));
        // The page sends this GUID back as iccx_guid in later requests; the GUIDs that AddItem
        // gives out come back as icx_guid.
        std::optional<std::string> guid = sessions_.AddContext(std::move(context), expiry, origin_);
        if (!guid)
            Fail("Too many open sessions");
        Answer(*guid);
    }

    void Close(bool context) {
        const char* key = GuidKey(context);
        if (!Member(request_, key))
            return Answer("", "Missing Parameter GUID");
        std::string guid = ReadString(request_, key);
        int removed = context ? sessions_.CloseContext(guid) : sessions_.CloseItem(guid);
        if (removed == 0)
            return Answer("", "Invalid or Out-Of-Date GUID");
        Answer(removed);
    }

    void SessionCall(const PluginFunction& f) {
        bool context = OnContext(f);
        const char* key = GuidKey(context);
        if (!Member(request_, key))
            return Answer("", "Missing Parameter GUID");
        // Unlike in Stateless, each declared parameter must be there, and null counts as absent.
        // This and the conversion run before the lookup, so a missing or wrong-kind parameter is
        // reported even when the GUID is out of date.
        for (int i = 0; i < f.argCount; ++i)
            if (!Member(request_, kParamKeys[i]))
                return Answer("", "Missing Parameter");
        std::string guid = ReadString(request_, key);
        std::vector<Value> args = ReadArgs(request_, f);
        ComPtr<IDispatch> object;
        if (!Find(context, guid, &object))
            return Answer("", "Invalid or Out-Of-Date GUID");

        Value out = OutFor(f.result);
        Call(object, f.slot, args, &out);
        object.Reset();
        // Renew is called only once a number or a text is there; a null text, a VARIANT that holds
        // no text or a missing item answers "" without it.
        switch (f.result) {
            case ResultKind::Integer:
                Renew(guid);
                return Answer(NumberOf<std::int32_t>(out));
            case ResultKind::String:
                if (std::optional<std::string> text = TextOf(out)) {
                    Renew(guid);
                    return Answer(*text);
                }
                return Answer("");
            case ResultKind::Variant: {
                const VARIANT& v = std::get<VARIANT>(out);
                if (v.vt == VT_BSTR && v.bstrVal) {
                    Renew(guid);
                    return Answer(Utf16ToUtf8(*v.bstrVal));
                }
                return Answer("");
            }
            case ResultKind::Item: {
                ComPtr<IDispatch> item = std::move(std::get<ComPtr<IDispatch>>(out));
                if (!item)
                    return Answer("");
                // Renew is not called for the parent here; its GUID goes to AddItem together with
                // the item and the expiry.
                std::int64_t expiry = RequestExpiry();
                std::optional<std::string> child = sessions_.AddItem(std::move(item), guid, expiry, origin_);
                if (!child)
                    Fail("Too many open sessions");
                return Answer(*child);
            }
            default:
                return Answer("");
        }
    }

    // A getter: no parameter; an unknown GUID answers "RetVal" "" alone.
    void Get(const PluginFunction& f) {
        bool context = OnContext(f);
        const char* key = GuidKey(context);
        if (!Member(request_, key))
            return Answer("", "Missing Parameter GUID");
        std::string guid = ReadString(request_, key);
        ComPtr<IDispatch> object;
        if (!Find(context, guid, &object))
            return Answer("");

        Value out = OutFor(f.result);
        // An unsigned getter's result is not examined: it answers what it left in the value.
        bool examine = f.result != ResultKind::Unsigned;
        // An unsigned getter whose call fails thus still answers the number in out, 0 unless the
        // operation changed it, and its session is renewed.
        Call(object, f.slot, {}, &out, examine);
        object.Reset();
        switch (f.result) {
            case ResultKind::Integer:
                Answer(NumberOf<std::int32_t>(out));
                break;
            case ResultKind::Unsigned:
                Answer(NumberOf<std::uint32_t>(out));
                break;
            case ResultKind::Boolean:
                Answer(static_cast<int>(NumberOf<VARIANT_BOOL>(out)));
                break;
            default: {
                std::optional<std::string> text = TextOf(out);
                if (!text)
                    return Answer("");
                Answer(*text);
            }
        }
        // Comes after the answer is written, yet a bad timeout still ends in a failure answer,
        // since HandleRequest then overwrites RetVal. The early return for a missing text skips
        // the renewal.
        Renew(guid);
    }

    // A setter: "parameterValue1" required, converted after the lookup.
    void Set(const PluginFunction& f) {
        bool context = OnContext(f);
        const char* key = GuidKey(context);
        if (!Member(request_, key))
            return Answer("", "Missing Parameter GUID");
        if (!Member(request_, kParamKeys[0]))
            return Answer("", "Missing Parameter");
        std::string guid = ReadString(request_, key);
        ComPtr<IDispatch> object;
        if (!Find(context, guid, &object))
            return Answer("");

        std::vector<Value> args;
        // In a setter f.result picks how the value is passed and answered. Boolean takes a number
        // or true/false and casts it to VARIANT_BOOL; the other kinds are converted as f.args[0]
        // says.
        if (f.result == ResultKind::Boolean)
            args.push_back(static_cast<VARIANT_BOOL>(ReadInteger(request_, kParamKeys[0])));
        else
            args.push_back(ReadArg(request_, kParamKeys[0], f.args[0]));
        if (f.result == ResultKind::Unsigned) {
            // No [out] value, and the result is not examined: it is the answer.
            HRESULT hr = Call(object, f.slot, args, nullptr, /*examine=*/false);
            object.Reset();
            Renew(guid);
            return Answer(hr);
        }
        // Apart from the Unsigned case, a setter answers the Integer that the operation leaves
        // here, whatever kind of value was set; left untouched it is 0.
        Value out = std::int32_t{0};
        Call(object, f.slot, args, &out);
        object.Reset();
        Renew(guid);
        Answer(NumberOf<std::int32_t>(out));
    }

    CPluginSessions& sessions_;
    std::string_view origin_;
    // Refers to the dispatcher's own pointer, so no reference is added. Only Stateless uses it,
    // and a null one is reported there.
    const ComPtr<IDispatch>& control_;
    const CLSID& vardex_;
    const CLSID& aux_;
    const Json::Value& request_;
    Json::Value& answer_;
};

// For texts that never reach a function: the answer has neither RetVal nor ErrMsg, nor the
// function id.
void EnvelopeError(Json::Value& answer, std::string_view text, const char* tip) {
    answer["result"] = 0;
    // The first byte as a signed number: '{' gives 123, the byte 0xC3 gives -61 and an empty text
    // 0.
    answer["inMsg"] = static_cast<int>(static_cast<signed char>(text.empty() ? '\0' : text[0]));
    answer["ErrorTip"] = tip;
}

// The envelope is read by jsoncpp's classic reader with its default features: comments allowed,
// nothing after the first value looked at, no trailing commas. Pages are written against exactly
// what it accepts.
bool ParseObject(Json::Reader& reader, std::string_view text, Json::Value* root) {
    try {
        return reader.parse(text.data(), text.data() + text.size(), *root, false) && root->isObject();
    } catch (const std::exception&) {
        return false;  // nesting beyond the reader's limit
    }
}

}  // namespace

// m_serviceObject is not set here. While it is null, functions without a session fail with
// "Certificate control not available"; the others do not use it.
CPluginDispatcher::CPluginDispatcher(PluginPort port, CPluginSessions& sessions)
    : m_port(port), m_sessions(sessions), m_clsidVardex(CLSID_Vardex), m_clsidAux(CLSID_AuxObject) {}

PluginAnswer CPluginDispatcher::HandleRequest(std::string_view text, std::string_view version,
                                              std::string_view origin) {
    // Objects the sweep removed meanwhile are released here, on the thread that made them.
    m_sessions.ReleaseSwept();

    text = text.substr(0, text.find('\0'));
    Json::Value answer(Json::objectValue);
    // Parsing starts two bytes before the key, where {" stands when the id is the first member. In
    // xx{"ZEVAFunctionID":5} the key is at 4, so the parser sees the text from 2 on and the prefix
    // is ignored. With another member ahead of the id, parsing would start in mid-object, and the
    // bad-json answer follows.
    std::size_t key = text.find(kFunctionIdKey);
    Json::Value request;
    if (key == std::string_view::npos) {
        EnvelopeError(answer, text, "There is not exist ZEVAFunctionID inMsg.");
    } else if (!ParseObject(m_reader, text.substr(key >= 2 ? key - 2 : 0), &request)) {
        EnvelopeError(answer, text, "format json object with bad json msg.");
    } else {
        try {
            // Inside the try because an id of a wrong kind throws. That answer then lacks the id,
            // while later failures carry it. A null id reads as 0.
            int id = ReadInteger(request, kFunctionIdKey);
            answer[kFunctionIdKey] = id;
            std::optional<PluginFunction> f = FindPluginFunction(id, m_port == PluginPort::Tls);
            if (!f) {
                answer["ErrMsg"] = "Invalid FunctionID";
                answer["RetVal"] = "";
            } else {
                RequestRun(m_sessions, m_serviceObject, m_clsidVardex, m_clsidAux, request, answer, origin)
                    .Run(*f);
            }
        } catch (const FailureAnswer& failure) {
            answer["RetVal"] = "";
            answer["ErrMsg"] = failure.message;
        } catch (const std::exception&) {
            answer["RetVal"] = "";
            answer["ErrMsg"] = "Internal error";
        }
    }

    PluginAnswer out;
    const std::string ansi = WriteStyledJson(answer);
    // The text up to its first NUL, malformed bytes mended (what AnsiToUtf8 makes), without the
    // copies through a buffer of three times its size.
    out.body = zeva::platform::NormalizeUtf8(std::string_view(ansi.c_str()));

    // The status line's version: at most 512 bytes, up to a NUL.
    version = version.substr(0, std::min<std::size_t>(version.size(), 512));
    version = version.substr(0, version.find('\0'));
    // A 64-bit size has at most 20 digits, so 24 suffice. to_chars writes no terminator, hence the
    // end pointer. The length must be taken from the mended body, since mending can change the
    // byte count.
    char length[24];
    const auto lengthEnd = std::to_chars(length, length + sizeof length, out.body.size()).ptr;
    constexpr std::string_view kHeaderMiddle =
        " 200 OK\r\nServer: ZEVAPluginServer\r\nContent-Type: application/json;charset=UTF-8"
        "\r\nAccess-Control-Allow-Credentials: true\r\nAccess-Control-Allow-Origin: *"
        "\r\nContent-Length: ";
    out.header.reserve(version.size() + kHeaderMiddle.size() + sizeof length + 4);
    out.header.append(version);
    out.header.append(kHeaderMiddle);
    out.header.append(length, lengthEnd);
    out.header.append("\r\n\r\n");
    return out;
}
