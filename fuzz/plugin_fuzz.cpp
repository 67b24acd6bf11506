// Feeds arbitrary request texts, as any web page can send them, to the plug-in dispatcher of
// either port, with the component stand-ins behind it. Every answer must be one complete HTTP
// answer whose body is the JSON object its Content-Length announces: a function's outcome or an
// envelope error.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/Com.h"
#include "platform/components/Components.h"
#include "plugin/PluginComponents.h"
#include "plugin/PluginDispatcher.h"

namespace com = zeva::platform::com;
namespace components = zeva::platform::components;

namespace {

com::ComPtr<com::IDispatch>& Control() {
    static com::ComPtr<com::IDispatch> control = [] {
        components::RegisterStandIns();
        components::SetConfigText("{}");
        com::ComPtr<com::IDispatch> c;
        if (com::CoCreateInstance(CLSID_CertControl, IID_ICertControl, &c) != com::S_OK)
            abort();
        return c;
    }();
    return control;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    Control();
    // The first byte picks the port; the rest is the request.
    const PluginPort port = (data[0] & 1) ? PluginPort::Tls : PluginPort::Plain;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    components::ClearRecordedCalls();
    CPluginSessions sessions([] { return std::int64_t{1'700'000'000}; });
    CPluginDispatcher dispatcher(port, sessions);
    dispatcher.SetCertControl(Control());
    dispatcher.SetVardexClass(CLSID_Vardex);
    dispatcher.SetAuxClass(CLSID_AuxObject);
    PluginAnswer answer = dispatcher.HandleRequest(text, "HTTP/1.1");

    const std::string length = "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
    if (answer.header.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 || answer.header.size() < length.size() ||
        answer.header.compare(answer.header.size() - length.size(), length.size(), length) != 0)
        abort();
    Json::Value body;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string error;
    if (!reader->parse(answer.body.data(), answer.body.data() + answer.body.size(), &body, &error) ||
        !body.isObject() || (!body.isMember("RetVal") && !body.isMember("ErrorTip")))
        abort();
    return 0;
}
