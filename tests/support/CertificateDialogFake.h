// A certificate dialog that records the certificates it is asked to show. Like every fake of
// tests/support, it puts itself in place for its lifetime and restores the service afterwards.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/certview/CertDialog.h"

namespace zeva::platform {

class FakeCertificateDialogs : public CertificateDialogService {
public:
    FakeCertificateDialogs() { SetCertificateDialogService(this); }
    ~FakeCertificateDialogs() override { SetCertificateDialogService(nullptr); }
    void Show(const std::string& der, std::uint64_t owner) override {
        std::lock_guard lock(mutex_);
        shown_.push_back(der);
        owners_.push_back(owner);
    }
    std::vector<std::uint64_t> Owners() const {
        std::lock_guard lock(mutex_);
        return owners_;
    }
    std::vector<std::string> Shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
    std::vector<std::uint64_t> owners_;
};

}  // namespace zeva::platform
