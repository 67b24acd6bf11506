// A token layer that records what the watcher and the key-type service ask of it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tokens/TokenLayer.h"

class FakeTokenLayer : public ITokenLayer {
public:
    std::map<std::string, std::string> catalogue;  // "vid:pid" -> library path
    TokenSnapshot snapshot;
    std::chrono::milliseconds openDelay{0};
    int slowOpens = 1 << 30;          // how many opens, from the first, take openDelay
    std::function<void(int)> onOpen;  // runs as each open begins, on its thread, with its number from 0

    std::string FindPathByVidPid(const std::string& vid, const std::string& pid) override {
        auto it = catalogue.find(vid + ":" + pid);
        return it == catalogue.end() ? "" : it->second;
    }
    void Open(const std::string& vid, const std::string& pid, int matchIndex) override {
        int inside = ++inside_;
        int seen = maxInside_.load();
        while (inside > seen && !maxInside_.compare_exchange_weak(seen, inside)) {
        }
        const int index = opens_++;
        if (onOpen)
            onOpen(index);
        if (index < slowOpens)
            std::this_thread::sleep_for(openDelay);
        Record("open " + vid + " " + pid + " " + std::to_string(matchIndex));
        --inside_;
    }
    std::function<void()> onRegist;  // runs in RegistCert, on the watcher's thread

    void RegistCert() override {
        Record("regist");
        if (onRegist)
            onRegist();
    }
    TokenSnapshot Snapshot() override { return snapshot; }

    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void ClearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    int MaxConcurrentOpens() const { return maxInside_.load(); }
    // How many opens have begun (a slow one counts from its start).
    int OpensBegun() const { return opens_.load(); }

private:
    void Record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::atomic<int> opens_{0};
    std::atomic<int> inside_{0};
    std::atomic<int> maxInside_{0};
};
