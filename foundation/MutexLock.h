// CMutexLockEx: a lock on a name, shared by every process of the user.
//
// The name stands for a lock file in the per-user temporary folder; the lock is the file's
// flock(), so the kernel releases it when its holder ends in any way. The name is turned into a
// file name that stays inside that folder whatever it contains. Two lock objects on one name
// exclude each other, also within one process (a second Lock by the same thread waits forever).
// One object serves one take and release: after Unlock it holds no lock file.
#pragma once

#include <cstdint>
#include <string>

class CMutexLockEx {
public:
    static constexpr int kErrorAlreadyExists = 183;  // the lock file was there before
    static constexpr uint32_t kWaitObject0 = 0;
    static constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

    CMutexLockEx() = default;
    explicit CMutexLockEx(const std::string& name);  // Create, then Lock
    virtual ~CMutexLockEx();
    CMutexLockEx(const CMutexLockEx&) = delete;
    CMutexLockEx& operator=(const CMutexLockEx&) = delete;

    // Opens (creating when missing) the lock file of the name without taking the lock. The last
    // error becomes kErrorAlreadyExists when the file existed, an errno value when it cannot be
    // opened (false then), else 0.
    bool Create(const std::string& name);
    // Waits without limit for the lock: kWaitObject0 when taken, kWaitFailed without a lock file.
    uint32_t Lock();
    // Takes the lock only when it is free at once.
    bool TryLock();
    // Releases the lock and closes the lock file. True when a lock file was closed.
    bool Unlock();

    int LastError() const { return m_error; }
    const std::string& Name() const { return m_name; }

    // The lock file's name for a lock name: every byte outside [A-Za-z0-9._-] becomes "%XX", and a
    // long name is shortened with a hash of the whole name.
    static std::string LockFileName(const std::string& name);

private:
    int m_fd = -1;
    int m_error = 0;
    std::string m_name;
};
