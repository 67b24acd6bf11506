// Fixed system facts for a test. Like every fake of tests/support, it puts itself in place for its
// lifetime (here through SetSystemFactsProvider) and puts back what was there before.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "platform/sysinfo/SysInfo.h"

namespace zeva::platform {

class FixedSystemFacts : public SystemFactsProvider {
public:
    explicit FixedSystemFacts(std::optional<SystemFacts> facts) : facts_(std::move(facts)) {}
    std::optional<SystemFacts> Facts() const override { return facts_; }

private:
    std::optional<SystemFacts> facts_;
};

// Replaces the provider for the scope (nullopt facts: every query fails).
class ScopedSystemFacts {
public:
    explicit ScopedSystemFacts(std::optional<SystemFacts> facts)
        : previous_(SetSystemFactsProvider(std::make_shared<FixedSystemFacts>(std::move(facts)))) {}
    ~ScopedSystemFacts() { SetSystemFactsProvider(previous_); }
    ScopedSystemFacts(const ScopedSystemFacts&) = delete;
    ScopedSystemFacts& operator=(const ScopedSystemFacts&) = delete;

private:
    std::shared_ptr<const SystemFactsProvider> previous_;
};

}  // namespace zeva::platform
