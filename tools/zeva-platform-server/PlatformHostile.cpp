// The hostile server: huge and dripping answers and oversized lists, for the client's limits.
#include <algorithm>

#include "PlatformServer.h"
#include "PlatformServerInternal.h"

namespace zeva::tools {

using namespace detail;

// A negative count is taken as zero. ServiceListXml later generates this many entries ahead of the
// fixed ones.
void PlatformServer::SetExtraServices(int count) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_extraServices = std::max(0, count);
}

// Zero bytes removes the setting for the path.
void PlatformServer::SetHugeBody(const std::string& path, size_t bytes, bool declareLength) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (bytes)
        m_huge[path] = {bytes, declareLength};
    else
        m_huge.erase(path);
}

void PlatformServer::SetDrip(const std::string& path, std::chrono::milliseconds perByte) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (perByte.count() > 0)
        m_drip[path] = perByte;
    else
        m_drip.erase(path);
}

// Sends the body in pieces of 64 KiB, so memory use does not grow with its size. Without
// declareLength, only the closing connection marks the end.
void PlatformServer::SendHuge(int fd, size_t bytes, bool declareLength) {
    std::string head = "HTTP/1.0 200 OK\r\nServer: zeva-platform-server\r\nContent-Type: text/plain\r\n";
    if (declareLength)
        head += "Content-Length: " + std::to_string(bytes) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!WriteAll(fd, head))
        return;
    // A reply that starts like a list, so only its length is wrong with it.
    std::string piece = "resultCode=0&serviceList=<SERVICELIST>";
    piece.resize(64 << 10, 'x');
    for (size_t sent = 0; sent < bytes;) {
        {
            // Checked before each piece so that a stop need not wait for the whole body. The lock
            // ends with this block, as the write below can take long.
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping)
                return;
        }
        // The last piece may be shorter: 100000 bytes go out as 65536 and 34464.
        size_t n = std::min(piece.size(), bytes - sent);
        if (!WriteAll(fd, piece.substr(0, n)))
            return;  // the client stopped reading
        sent += n;
        // Holds only after the first piece; from then on the list opening is replaced by filler.
        if (sent == n)
            piece.assign(piece.size(), 'x');
    }
}

// Pauses after each byte, so 200 bytes at 50 ms take about 10 seconds. A failed write or a stop
// ends it early.
void PlatformServer::SendDrip(int fd, const std::string& bytes, std::chrono::milliseconds perByte) {
    for (char c : bytes) {
        if (!WriteAll(fd, std::string(1, c)) || WaitStop(perByte))
            return;
    }
}

}  // namespace zeva::tools
