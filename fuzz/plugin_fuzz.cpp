// Feeds arbitrary request texts, as any web page can send them, to the plug-in dispatcher of
// either port, with the component stand-ins behind it. Every answer must be one complete HTTP
// answer whose body is the JSON object its Content-Length announces: a function's outcome or an
// envelope error. Once the session tables are gone, no component object may be left alive.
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

namespace {

void CheckAnswer(const PluginAnswer& answer, Json::Value& body) {
    const std::string length = "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
    if (answer.header.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 || answer.header.size() < length.size() ||
        answer.header.compare(answer.header.size() - length.size(), length.size(), length) != 0)
        abort();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string error;
    if (!reader->parse(answer.body.data(), answer.body.data() + answer.body.size(), &body, &error) ||
        !body.isObject() || (!body.isMember("RetVal") && !body.isMember("ErrorTip")))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    Control();
    // The first byte picks the port; the rest is up to eight requests apart by 0x1E, in which
    // "@G" stands for the last 36-character RetVal (a session GUID) so that sessions get used.
    const PluginPort port = (data[0] & 1) ? PluginPort::Tls : PluginPort::Plain;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    const int live = components::LiveObjects();
    {
        CPluginSessions sessions([] { return std::int64_t{1'700'000'000}; });
        CPluginDispatcher dispatcher(port, sessions);
        dispatcher.SetCertControl(Control());
        dispatcher.SetVardexClass(CLSID_Vardex);
        dispatcher.SetAuxClass(CLSID_AuxObject);
        std::string guid = "00000000-0000-0000-0000-000000000000";
        for (int n = 0; n < 8 && !rest.empty(); ++n) {
            const std::size_t end = rest.find('\x1e');
            std::string request(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            for (std::size_t at = request.find("@G"); at != std::string::npos;
                 at = request.find("@G", at + 36))
                request.replace(at, 2, guid);
            Json::Value body;
            CheckAnswer(dispatcher.HandleRequest(request, "HTTP/1.1"), body);
            if (body["RetVal"].isString() && body["RetVal"].asString().size() == 36)
                guid = body["RetVal"].asString();
        }
    }
    // Closing the session tables releases every object the requests made.
    if (components::LiveObjects() != live)
        abort();
    return 0;
}
