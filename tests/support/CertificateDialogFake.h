// A certificate dialog that records the certificates it is asked to show. Like every fake of
// tests/support, it puts itself in place for its lifetime and restores the service afterwards.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/certview/CertDialog.h"

namespace zeva::platform {

class FakeCertificateDialogs : public CertificateDialogService {
public:
    FakeCertificateDialogs() { SetCertificateDialogService(this); }
    ~FakeCertificateDialogs() override { SetCertificateDialogService(nullptr); }
    void Show(const std::string& der) override {
        std::lock_guard lock(mutex_);
        shown_.push_back(der);
    }
    std::vector<std::string> Shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
};

}  // namespace zeva::platform
