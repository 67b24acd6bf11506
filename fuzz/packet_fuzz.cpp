// Feeds arbitrary blocks to the packet parser; what it reads must serialise and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/MsgPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMsgPacket packet;
    if (packet.Parse(reinterpret_cast<const char*>(data), size) != CMsgPacket::kOk)
        return 0;
    std::string buffer(size + 16, '\0');
    size_t written = buffer.size();
    int result = packet.Serialize(buffer.data(), written);
    if (result != CMsgPacket::kOk)
        abort();  // whatever was read can be written again
    CMsgPacket again;
    if (again.Parse(buffer.data(), written) != CMsgPacket::kOk)
        abort();
    if (again.GetType() != packet.GetType() || again.GetParams() != packet.GetParams())
        abort();
    return 0;
}
