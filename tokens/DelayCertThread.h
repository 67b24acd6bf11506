// CDelayCertThread: renews a certificate of the one plugged token inside the program, over the
// VARDEX certificate component and the authority's renewal server.
//
// One renewal reads the token's serial number, containers and certificate serial numbers from the
// component, asks the renewal server ("DELAYIP", "DELAYPORT") for each certificate in turn until
// one is renewed: its data, an authorisation code, then the renewed certificates for a PKCS#10
// request that the component makes in a new container. The renewed certificates and keys are
// written into the token, and the container that held the renewed certificate is deleted; every
// other container of the token stays as it was. Every outcome is told in a message box, shown from
// the worker's thread.
//
// Guarantees:
//  - The component objects are made, used and released on the thread that runs the renewal.
//  - One renewal at a time in the process: a second one that starts meanwhile does nothing.
//  - Transfers end as soon as the owner stops the worker, so stopping returns within a few
//    seconds even while the server does not answer; a stopped renewal shows nothing more.
//  - Nothing is deleted unless the renewed certificates were written into the token.
#pragma once

#include <atomic>
#include <string>

#include "foundation/Thread.h"

class CDelayCertThread : public CThread {
public:
    static constexpr int kTransferSeconds = 60;
    // EnableDelayDays with this value renews whatever the days left (for the authority's drills).
    static constexpr const char* kTestMarker = "晨星演练";

    // Makes a context object of the component once, to tell the user at start when it is missing
    // ("VARDEX未注册！"), and releases it again.
    CDelayCertThread();
    ~CDelayCertThread() override;

    // One renewal, on the calling thread; returns when it has ended, whatever the outcome.
    void Renew();

    // The time limit of each transfer, in seconds (tests shorten it).
    void SetTransferSeconds(int seconds) { m_transferSeconds.store(seconds); }
    // Whether a renewal runs anywhere in the process.
    static bool IsRenewing();

protected:
    // The renewal-window check of EnableDelayDays against the token's encryption certificate,
    // then Renew.
    int Run() override;

private:
    void Show(const std::string& text);

    std::atomic<int> m_transferSeconds{kTransferSeconds};
};
