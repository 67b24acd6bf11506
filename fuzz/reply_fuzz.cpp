// Feeds arbitrary reply texts of the platform server to both key=value readers and to the channel
// and service list readers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "portal/AsyncHttp.h"
#include "portal/Channels.h"

namespace {

// The key=value reader of the workers, without a transfer.
class ReplyReader : public CAsyncHTTP {
protected:
    int Run() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    ReplyReader worker;
    worker.ParseReply(text);
    for (const auto& [key, value] : worker.m_replyFields) {
        std::string read;
        if (!worker.GetField(key, read) || read != value)
            abort();
        char buffer[16];
        int length = sizeof buffer;
        const int got = worker.GetField(key, buffer, length);
        if (got == 1 &&
            (value.size() >= sizeof buffer || std::memcmp(buffer, value.data(), value.size()) != 0 ||
             buffer[value.size()] != '\0'))
            abort();
        if (got == -1 && length != static_cast<int>(value.size()))
            abort();
        (void)ReadResultCode(value);
    }

    CHttpReply reply;
    if (reply.Parse(text) == text.empty())
        abort();
    for (const auto& field : std::map<std::string, std::string>(reply.Fields()))
        if (reply.GetValue(field.first) != field.second)
            abort();

    CChannelList channels;
    const bool parsed = channels.Parse(text);
    if (!parsed && channels.Count() != 0)
        abort();
    const size_t count = channels.Count();
    if (channels.Parse(text) != parsed || channels.Count() != count)
        abort();  // a second reading updates the same records
    ChannelInfo channel;
    channel.ParseServiceList(text);
    for (const ServiceInfo& s : channel.m_services)
        if (channel.FindService(s.SERVICECODE) == nullptr)
            abort();
    return 0;
}
