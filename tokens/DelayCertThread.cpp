#include "tokens/DelayCertThread.h"

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/AppSettings.h"
#include "foundation/Constants.h"
#include "foundation/HttpClient.h"
#include "foundation/Util.h"
#include "platform/codepage/CodePage.h"
#include "platform/com/Com.h"
#include "platform/components/Components.h"
#include "platform/window/Services.h"
#include "tokens/CertFields.h"
#include "tokens/UKeyModel.h"

namespace com = zeva::platform::com;
using com::ComPtr;
using com::IDispatch;
using com::Value;

namespace {

// Set while a renewal runs anywhere in the process: two renewals of one token must never
// interleave their writes and deletions.
std::atomic<bool> g_renewing{false};

constexpr char kNotRegistered[] = "VARDEX未注册！";
constexpr char kReadSetFailed[] = "读取证书集失败";
constexpr char kOneKeyOnly[] = "延期时请仅插入一个UKey";
constexpr char kNoCerts[] = "ukey内没有找到证书！";
constexpr char kInfoTimeout[] = "从服务器获取证书信息超时!\r\n";
constexpr char kInfoFailed[] = "从服务器获取证书信息异常!\r\n";
constexpr char kAuthTimeout[] = "获取授权码超时!\r\n";
constexpr char kAuthFailed[] = "获取授权码异常!\r\n";
constexpr char kP10Failed[] = "生成P10请求失败！";
constexpr char kDelayTimeout[] = "从服务器延期证书超时!\r\n";
constexpr char kDelayFailed[] = "从服务器延期证书异常!\r\n";
constexpr char kPartsMissing[] = "延期时服务端返回部分参数为空!";
constexpr char kWriteFailed[] = "写key失败!";
constexpr char kRereadFailed[] = "删除容器前，读取证书集对象失败";
constexpr char kDeleteFailed[] = "删除证书失败！\r\n容器名：";
constexpr char kRenewed[] = "延期成功，请重新插拔一下key";
constexpr char kApplication[] = "DORAVOROVUZODOD_EDE";
constexpr char kSeparator[] = "!!!";
// A server's description is shown, never more than this much of it.
constexpr size_t kShownDescBytes = 1024;

constexpr char kInfoPath[] = "/uss/utk?action=ADM_GetInfoByCertSN";
constexpr char kAuthPath[] = "/uss/utk?action=ADM_GetAuthData";
constexpr char kDelayPath[] = "/uss/utk?action=ADM_DelayCertByCertSN";

// The component's slots.
enum ContextSlot {
    kItem = 7,
    kReadSet = 8,
    kSetFlag35 = 35,
    kSetFlag47 = 47,
    kMakeP10 = 58,
    kWriteKey = 59,
    kKeySerial = 60,
    kDeviceTree = 62,
    kDeleteContainer = 66
};
enum ItemSlot { kCsp = 125, kKeyBits = 133, kAlgorithm = 149 };

// ---- calls on the component; texts cross it as UTF-16 ----

com::HRESULT Call(IDispatch* object, int slot, std::vector<Value> in, Value* out) {
    return object ? object->Invoke(slot, in, out) : com::E_POINTER;
}

void SetLong(IDispatch* object, int slot, std::int32_t value) {
    (void)Call(object, slot, {Value(value)}, nullptr);
}

// A failed call reads as a failure result (-1), never as success.
std::int32_t GetLong(IDispatch* object, int slot, std::vector<Value> in = {}) {
    Value out = std::int32_t{0};
    if (com::FAILED(Call(object, slot, std::move(in), &out)))
        return -1;
    const auto* v = std::get_if<std::int32_t>(&out);
    return v ? *v : -1;
}

std::string GetText(IDispatch* object, int slot, std::vector<Value> in = {}) {
    Value out = com::BSTR();
    if (com::FAILED(Call(object, slot, std::move(in), &out)))
        return {};
    const auto* v = std::get_if<com::BSTR>(&out);
    return v && *v ? zeva::platform::Utf16ToUtf8(**v) : std::string();
}

ComPtr<IDispatch> GetObject(IDispatch* object, int slot) {
    Value out = ComPtr<IDispatch>();
    if (com::FAILED(Call(object, slot, {}, &out)))
        return {};
    const auto* v = std::get_if<ComPtr<IDispatch>>(&out);
    return v ? *v : ComPtr<IDispatch>();
}

Value Text(const std::string& text) {
    return com::BSTR(zeva::platform::Utf8ToUtf16(text));
}

// Flags 47 and 35, then the read of the certificate set: 0 when it was read.
std::int32_t ReadCertSet(IDispatch* context) {
    SetLong(context, kSetFlag47, 1);
    SetLong(context, kSetFlag35, 32);
    return GetLong(context, kReadSet);
}

// ---- JSON ----

bool ParseJson(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const Json::Exception&) {
        return false;
    }
}

// A member as text: strings as they are, numbers and booleans written out, anything else "".
std::string Member(const Json::Value& object, const char* name) {
    if (!object.isObject())
        return {};
    const Json::Value* v = object.find(name, name + std::char_traits<char>::length(name));
    if (!v || !(v->isString() || v->isNumeric() || v->isBool()))
        return {};
    return v->asString();
}

// One certificate of the device tree with where it lives.
struct TreeCert {
    std::string serial;
    std::string container;
    std::string device;
};

const Json::Value& Children(const Json::Value& node) {
    static const Json::Value none(Json::arrayValue);
    static constexpr std::string_view kChildren = "children";
    if (!node.isObject())
        return none;
    const Json::Value* c = node.find(kChildren.data(), kChildren.data() + kChildren.size());
    return c && c->isArray() ? *c : none;
}

// Devices, their children, the children's containers and the containers' certificates, in
// document order. Anything of another shape is passed over.
std::vector<TreeCert> ReadDeviceTree(const std::string& text) {
    std::vector<TreeCert> certs;
    Json::Value root;
    if (!ParseJson(text, root) || !root.isArray())
        return certs;
    for (const Json::Value& device : root) {
        const std::string devname = Member(device, "devname");
        for (const Json::Value& child : Children(device)) {
            for (const Json::Value& container : Children(child)) {
                const std::string conname = Member(container, "conname");
                for (const Json::Value& cert : Children(container)) {
                    if (cert.isObject())
                        certs.push_back({Member(cert, "certsn"), conname, devname});
                }
            }
        }
    }
    return certs;
}

// The description a server gave with its failure, in the program's code page, cut on a character
// boundary so that a long one cannot flood the box.
std::string ShownDesc(const Json::Value& reply) {
    std::string text = CUtil::Utf8ToAnsiString(Member(reply, "resultDesc"));
    if (text.size() <= kShownDescBytes)
        return text;
    size_t cut = kShownDescBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text;
}

enum class Outcome { Ok, TransferFailed, Refused };

}  // namespace

CDelayCertThread::CDelayCertThread() {
    com::CoInitialize(nullptr);
    ComPtr<IDispatch> probe;
    const bool registered =
        com::SUCCEEDED(com::CoCreateInstance(zeva::platform::components::CLSID_Vardex,
                                             zeva::platform::components::IID_IVardexContext, &probe)) &&
        probe;
    probe.Reset();
    if (!registered)
        Show(kNotRegistered);
}

CDelayCertThread::~CDelayCertThread() {
    // Stop also ends a transfer in progress (the abort check), so this wait is short.
    StopAndWait();
}

bool CDelayCertThread::IsRenewing() {
    return g_renewing.load();
}

void CDelayCertThread::Show(const std::string& text) {
    zeva::platform::MessageBox(0, text, APP_NAME, zeva::platform::MB_OK);
}

int CDelayCertThread::Run() {
    if (!g_renewing.load()) {
        CAppSettings* settings = CAppSettings::GetInstance();
        const std::string days = settings ? settings->GetEnableDelayDays() : std::string();
        bool due = true;
        if (days != kTestMarker) {
            const int n = settings ? settings->GetEnableDelayDaysNumber() : 0;
            const UKeyInfo info = CUKeyModel::GetInstance()->GetInfo();
            if (!info.EncCert.empty() && GetDaysToExpiry(info.EncCert) > n) {
                Show("请于距离证书到期时间" + std::to_string(n) + "天内再进行延期操作");
                due = false;
            }
        }
        if (due)
            Renew();
    }
    ClearRunning();
    return 0;
}

void CDelayCertThread::Renew() {
    if (g_renewing.exchange(true))
        return;
    struct ClearBusy {
        ~ClearBusy() { g_renewing.store(false); }
    } clearBusy;

    com::CoInitialize(nullptr);
    struct Uninit {
        ~Uninit() { com::CoUninitialize(); }
    } uninit;

    // Made here, on the renewal's own thread, and released before it ends.
    ComPtr<IDispatch> context;
    if (com::FAILED(com::CoCreateInstance(zeva::platform::components::CLSID_Vardex,
                                          zeva::platform::components::IID_IVardexContext, &context)) ||
        !context) {
        Show(kNotRegistered);
        return;
    }
    if (ReadCertSet(context.get()) != 0) {
        Show(kReadSetFailed);
        return;
    }
    const std::string ukeySn = GetText(context.get(), kKeySerial);
    if (ukeySn.empty()) {
        Show(kOneKeyOnly);
        return;
    }
    const ComPtr<IDispatch> item = GetObject(context.get(), kItem);
    if (!item) {
        Show(kReadSetFailed);
        return;
    }
    const std::string csp = GetText(item.get(), kCsp);
    const std::vector<TreeCert> certs = ReadDeviceTree(GetText(context.get(), kDeviceTree));
    if (certs.empty()) {
        Show(kNoCerts);
        return;
    }
    std::string algorithm = GetText(item.get(), kAlgorithm);
    if (algorithm == "RSA")
        algorithm += std::to_string(GetLong(item.get(), kKeyBits));
    const bool rsa = algorithm == "RSA1024" || algorithm == "RSA2048";

    CAppSettings* settings = CAppSettings::GetInstance();
    const std::string server = "http://" + (settings ? settings->GetDelayIP() : std::string()) + ":" +
                               (settings ? settings->GetDelayPort() : std::string());
    const int seconds = m_transferSeconds.load();

    // One exchange with the server: the transfer, then "result".
    auto exchange = [&](const char* path, const std::string& body, Json::Value& reply) {
        CHttpClient http;
        http.SetAbortCheck([this] { return IsStopRequested(); });
        std::string text;
        reply = Json::Value();
        if (!http.PostJson(server + path, body, text, seconds)) {
            reply = Json::Value(http.GetLastError());
            return Outcome::TransferFailed;
        }
        if (!ParseJson(text, reply) || Member(reply, "result") != "0")
            return Outcome::Refused;
        return Outcome::Ok;
    };
    // Tells a failed exchange; false when the worker was stopped, and nothing is shown then.
    auto tell = [&](Outcome outcome, const Json::Value& reply, const char* timeout, const char* failed) {
        if (IsStopRequested())
            return false;
        if (outcome == Outcome::TransferFailed)
            Show(timeout + reply.asString());
        else
            Show(failed + ShownDesc(reply));
        return true;
    };

    const TreeCert* renewed = nullptr;
    std::string authCode;
    std::string newContainer;
    for (const TreeCert& cert : certs) {
        if (IsStopRequested())
            return;
        Json::Value request(Json::objectValue);
        request["certSN"] = cert.serial;
        request["ukeySN"] = ukeySn;
        Json::Value reply;
        Outcome outcome = exchange(kInfoPath, request.toStyledString(), reply);
        if (outcome != Outcome::Ok) {
            if (!tell(outcome, reply, kInfoTimeout, kInfoFailed))
                return;
            continue;
        }
        const std::string serverSn = Member(reply, "certSN");

        outcome = exchange(kAuthPath, std::string(), reply);
        if (outcome != Outcome::Ok) {
            if (!tell(outcome, reply, kAuthTimeout, kAuthFailed))
                return;
            continue;
        }
        const std::string auth = Member(reply, "authCode");

        const std::string made =
            GetText(context.get(), kMakeP10,
                    {Text(auth), Text(csp), Text(kApplication), Text(algorithm), Value(std::int32_t{0})});
        const size_t sep = made.find(kSeparator);
        // Without its separator the component's answer names no container: nothing to go on with.
        if (made.empty() || sep == std::string::npos) {
            Show(kP10Failed);
            continue;
        }
        const std::string p10 = made.substr(0, sep);
        const std::string container = made.substr(sep + 3);

        request = Json::Value(Json::objectValue);
        request["ukeySN"] = ukeySn;
        request["certSN"] = serverSn;
        request["container"] = container;
        request["P10"] = p10;
        request["ukeyCSP"] = csp;
        outcome = exchange(kDelayPath, request.toStyledString(), reply);
        if (outcome != Outcome::Ok) {
            if (!tell(outcome, reply, kDelayTimeout, kDelayFailed))
                return;
            continue;
        }
        const std::string signP7b = Member(reply, "signP7b");
        const std::string certSn = Member(reply, "certSn");
        const std::string sessionKey = Member(reply, "doubleEncryptedSessionKey");
        const std::string privateKey = Member(reply, "doubleEncryptedPrivateKey");
        const std::string doubleSn = Member(reply, "doubleSn");
        const std::string doubleP7b = Member(reply, "doubleP7b");
        if (signP7b.empty() || certSn.empty() || privateKey.empty() || doubleSn.empty() ||
            doubleP7b.empty() || (rsa && sessionKey.empty())) {
            Show(kPartsMissing);
            continue;
        }
        const std::string keyPart = rsa ? sessionKey + kSeparator + privateKey : privateKey;
        const std::int32_t written =
            GetLong(context.get(), kWriteKey,
                    {Text(auth), Text(container), Text(signP7b + kSeparator + certSn),
                     Text(doubleP7b + kSeparator + doubleSn), Text(keyPart), Value(std::int32_t{0})});
        if (written != 0) {
            // The token may now hold part of the new material: renewing another certificate or
            // deleting anything could lose the last working one.
            Show(kWriteFailed);
            return;
        }
        renewed = &cert;
        authCode = auth;
        newContainer = container;
        break;
    }
    if (!renewed)
        return;

    // The renewal has succeeded whatever happens to the old container now.
    if (ReadCertSet(context.get()) != 0) {
        Show(kRereadFailed);
        Show(kRenewed);
        return;
    }
    // Only the container of the renewed certificate goes; the token's other containers keep their
    // certificates and keys. Never the new container, should the component have reused the name.
    if (renewed->container != newContainer &&
        GetLong(context.get(), kDeleteContainer,
                {Text(authCode), Text(renewed->device), Text("con"), Text(renewed->container)}) != 0) {
        Show(kDeleteFailed + renewed->container);
    }
    Show(kRenewed);
}
