// CUKeyTypeThread: a loopback TCP service through which another program of the workstation asks
// which token is present. One key=value packet of type 1000 per connection is answered with the
// current token's library and CSP ("RetCode" "0") or with "RetCode" "1" when no signing
// certificate was read. Connections are served one at a time on the worker's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/Thread.h"
#include "tokens/TokenLayer.h"

class CUKeyTypeThread : public CThread {
public:
    static constexpr uint16_t kDefaultPort = 10371;
    static constexpr int32_t kRequestType = 1000;

    // `port` 0 takes a free port (tests); Port() tells which.
    explicit CUKeyTypeThread(ITokenLayer& tokens = DefaultTokenLayer(), uint16_t port = kDefaultPort);
    ~CUKeyTypeThread() override;

    // The port listened on; 0 while not listening.
    uint16_t Port() const { return m_boundPort.load(); }

protected:
    int Run() override;

private:
    void Serve(int connection);
    // Waits until `fd` is readable or the stop event is set; false on stop or after `timeoutMs`.
    bool WaitReadable(int fd, int timeoutMs);

    ITokenLayer& m_tokens;
    const uint16_t m_port;
    std::atomic<uint16_t> m_boundPort{0};
};
