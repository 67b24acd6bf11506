/*
 * Keeps session objects in two maps, by kind, with a third map for expiry times and a fourth for
 * owning sites; one lock covers them, and a session's entries come and go together. An open sweeps
 * expired sessions first, may take another site's oldest one when the table is full, and only then
 * enters the new one. Swept and displaced objects move to a waiting list that ReleaseSwept
 * empties, while a closed object is released by the closing call.
 */
#include "plugin/PluginSessions.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "plugin/PluginSite.h"

namespace {

// Wall-clock time: setting the computer's clock ahead makes the next sweep take sessions early.
std::int64_t SystemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void RandomBytes(unsigned char* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = getrandom(out + got, count - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Without the system's random source no unguessable session name can be made.
            throw std::runtime_error("getrandom failed");
        }
        got += static_cast<std::size_t>(n);
    }
}

}  // namespace

CPluginSessions::CPluginSessions(Clock clock, std::size_t maxSessions)
    : m_clock(clock ? std::move(clock) : Clock(SystemSeconds)), m_maxSessions(maxSessions) {}

CPluginSessions::~CPluginSessions() {
    // Release the objects outside the lock.
    std::map<std::string, ObjectRef> contexts, items;
    std::vector<ObjectRef> swept;
    {
        std::lock_guard<std::mutex> hold(m_sessionLock);
        contexts.swap(m_contextSessions);
        items.swap(m_itemSessions);
        swept.swap(m_swept);
        m_sessionExpiry.clear();
        m_sessionOwner.clear();
    }
}

// RoomLocked calls this with m_sessionLock held, so it takes no lock itself, and a supplied clock
// must not call a locking method of this object: std::mutex is not recursive.
std::int64_t CPluginSessions::Now() const {
    return m_clock();
}

std::string CPluginSessions::NewGuidText() {
    unsigned char b[16];
    RandomBytes(b, sizeof b);
    // 0xAB becomes 0x4B, so the third group starts with 4; below, 0xFF becomes 0xBF, so the fourth
    // starts with 8, 9, A or B.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4: random
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant of RFC 4122
    char text[40];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

std::optional<std::string> CPluginSessions::AddContext(ObjectRef object, std::int64_t expiry,
                                                       std::string_view origin) {
    // Made before locking, so neither the random source nor SiteOfOrigin holds up other threads,
    // and a throw leaves the tables unchanged.
    std::string guid = NewGuidText();
    std::string owner = SiteOfOrigin(origin);
    std::unique_lock<std::mutex> hold(m_sessionLock);
    if (!RoomLocked(owner)) {
        hold.unlock();
        return std::nullopt;  // `object` is released here, outside the lock
    }
    m_contextSessions.emplace(guid, std::move(object));
    m_sessionExpiry[guid] = expiry;
    m_sessionOwner[guid] = Owner{std::move(owner), ++m_opened};
    return guid;
}

std::optional<std::string> CPluginSessions::AddItem(ObjectRef object, const std::string& parent,
                                                    std::int64_t expiry, std::string_view origin) {
    std::string guid = NewGuidText();
    std::string owner = SiteOfOrigin(origin);
    std::unique_lock<std::mutex> hold(m_sessionLock);
    if (!RoomLocked(owner, &parent)) {
        hold.unlock();
        return std::nullopt;
    }
    m_itemSessions.emplace(guid, std::move(object));
    m_sessionOwner[guid] = Owner{std::move(owner), ++m_opened};
    // The parent's time is overwritten, not raised: 1500 drops to 1300 when `expiry` is 1300. A
    // parent with no entry gets none, since that entry would have no session behind it.
    auto it = m_sessionExpiry.find(parent);
    if (it != m_sessionExpiry.end())
        it->second = expiry;
    m_sessionExpiry[guid] = expiry;
    return guid;
}

bool CPluginSessions::FindContext(const std::string& guid, ObjectRef* object) const {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    auto it = m_contextSessions.find(guid);
    if (it == m_contextSessions.end())
        return false;
    if (object)
        *object = it->second;
    return true;
}

bool CPluginSessions::FindItem(const std::string& guid, ObjectRef* object) const {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    auto it = m_itemSessions.find(guid);
    if (it == m_itemSessions.end())
        return false;
    if (object)
        *object = it->second;
    return true;
}

void CPluginSessions::Renew(const std::string& guid, std::int64_t expiry) {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    auto it = m_sessionExpiry.find(guid);
    if (it != m_sessionExpiry.end())
        it->second = expiry;
}

// Items opened from this context stay open, as no table records an item's parent.
int CPluginSessions::CloseContext(const std::string& guid) {
    ObjectRef released;
    std::lock_guard<std::mutex> hold(m_sessionLock);
    auto it = m_contextSessions.find(guid);
    if (it == m_contextSessions.end())
        return 0;
    released = std::move(it->second);
    m_contextSessions.erase(it);
    m_sessionExpiry.erase(guid);
    m_sessionOwner.erase(guid);
    return 1;  // `hold` ends before `released`: the object goes outside the lock
}

int CPluginSessions::CloseItem(const std::string& guid) {
    ObjectRef released;
    std::lock_guard<std::mutex> hold(m_sessionLock);
    auto it = m_itemSessions.find(guid);
    if (it == m_itemSessions.end())
        return 0;
    released = std::move(it->second);
    m_itemSessions.erase(it);
    m_sessionExpiry.erase(guid);
    m_sessionOwner.erase(guid);
    return 1;
}

// The caller holds m_sessionLock and keeps it until the new session is entered; otherwise another
// open could take the room found here.
bool CPluginSessions::RoomLocked(const std::string& site, const std::string* spare) {
    // The poller sweeps only while the platform server answers; without it expired sessions would
    // keep the table full for the rest of the run.
    PurgeLocked(Now(), spare);
    if (LiveLocked() < m_maxSessions)
        return true;
    // Full: the site holding the most sessions gives up its oldest, when it holds at least as many
    // as the asking site would after this open.
    struct Held {
        std::size_t count = 0;
        std::uint64_t oldestOrder = UINT64_MAX;
        const std::string* oldest = nullptr;
    };
    // The keys and `oldest` point into m_sessionOwner, so that map must not change while they are
    // in use.
    std::map<std::string_view, Held> held;
    for (const auto& [guid, owner] : m_sessionOwner) {
        Held& h = held[owner.site];
        ++h.count;
        if (owner.order < h.oldestOrder) {
            h.oldestOrder = owner.order;
            h.oldest = &guid;
        }
    }
    const Held* giver = nullptr;
    for (const auto& [other, h] : held) {
        if (other == site)
            continue;
        // Between equals, the site that came last: neither a name nor a count of sub-domains
        // decides whose sessions go.
        if (!giver || h.count > giver->count ||
            (h.count == giver->count && h.oldestOrder > giver->oldestOrder))
            giver = &h;
    }
    const auto mine = held.find(site);
    // With a cap of 4, A holding 3 and B 1, an open by B makes `after` 2; A's 3 suffices and its
    // oldest goes, leaving 2 each. B's next open makes `after` 3, more than A's 2, and is refused.
    // A site that fills the table alone finds no giver and is refused too.
    const std::size_t after = (mine == held.end() ? 0 : mine->second.count) + 1;
    if (!giver || giver->count < after || !giver->oldest)
        return false;
    // Copied, since `oldest` points to a key in a node that RemoveLocked erases.
    RemoveLocked(std::string(*giver->oldest));
    return LiveLocked() < m_maxSessions;
}

// Needs the lock held. Moving the reference to m_swept keeps the object alive, so nothing is
// released here; the GUID alone does not tell the kind, so both tables are tried.
void CPluginSessions::RemoveLocked(const std::string& guid) {
    for (auto* table : {&m_contextSessions, &m_itemSessions}) {
        auto found = table->find(guid);
        if (found != table->end()) {
            m_swept.push_back(std::move(found->second));
            table->erase(found);
        }
    }
    m_sessionExpiry.erase(guid);
    m_sessionOwner.erase(guid);
}

void CPluginSessions::PurgeSessions() {
    std::int64_t now = Now();
    std::lock_guard<std::mutex> hold(m_sessionLock);
    PurgeLocked(now);
}

void CPluginSessions::PurgeLocked(std::int64_t now, const std::string* spare) {
    for (auto it = m_sessionExpiry.begin(); it != m_sessionExpiry.end();) {
        // At now 1000 a session with expiry 1000 goes and one with 1001 stays.
        if (it->second > now || (spare && it->first == *spare)) {
            ++it;
            continue;
        }
        // RemoveLocked erases this node, so step past it and keep the key first.
        const std::string guid = it->first;
        ++it;
        RemoveLocked(guid);
    }
}

// The swap keeps the lock short; the references die with `swept` after the inner block, so a
// release that leads back into this class finds the lock free.
void CPluginSessions::ReleaseSwept() {
    std::vector<ObjectRef> swept;
    {
        std::lock_guard<std::mutex> hold(m_sessionLock);
        swept.swap(m_swept);
    }
}

std::optional<std::int64_t> CPluginSessions::Expiry(const std::string& guid) const {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    auto it = m_sessionExpiry.find(guid);
    if (it == m_sessionExpiry.end())
        return std::nullopt;
    return it->second;
}

// Sessions past their expiry but not yet swept count too.
std::size_t CPluginSessions::ContextCount() const {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    return m_contextSessions.size();
}

std::size_t CPluginSessions::ItemCount() const {
    std::lock_guard<std::mutex> hold(m_sessionLock);
    return m_itemSessions.size();
}
