// The session tables of the plug-in service: context sessions (an IVardexContext object each),
// item sessions (an IVardexItem object each) and the expiry time of every session, all keyed by
// the session's GUID text and guarded by one lock. The shared context owns one object of this
// class; both plug-in dispatchers (plain and TLS port) use it, so a session opened on one port is
// valid on the other, and the event-message poller sweeps it.
//
// No component call is ever made while the lock is held: an object leaves a table as a reference
// that is released after the lock is let go. Objects removed by the sweep (on the poller's thread)
// wait in a list until the UI thread, where they were made, releases them (ReleaseSwept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Com.h"

// A session lifetime when the request gives none, in seconds.
inline constexpr std::int64_t SESSION_TIMEOUT_DEFAULT = 300;
// The longest lifetime a request may ask for, in seconds: every call on a session renews it, so
// only a session left idle for a working day is swept; a page cannot keep one for weeks unused.
inline constexpr std::int64_t SESSION_TIMEOUT_MAX = 8 * 3600;

class CPluginSessions {
public:
    using ObjectRef = zeva::platform::com::ComPtr<zeva::platform::com::IDispatch>;
    // Seconds since 1970-01-01 UTC.
    using Clock = std::function<std::int64_t()>;

    // Any web page can open sessions, and only the sweep or the page itself ends them: the number
    // of live sessions is capped. Every open first sweeps the expired sessions, except the ones
    // the call itself names (an expired session still works until it is swept, and the call that
    // uses it renews it). At the cap the sessions are shared fairly among the sites that asked for
    // them (the site of the request's Origin, PluginSite.h: sub-domains count as one): the site
    // holding the most sessions gives up its oldest one to a site that would then hold no more
    // than it did; a site that would then hold more than every other is refused. Between sites
    // holding equally many, the one that came last (whose oldest session is the newest) gives
    // way: what pages had first stays, whatever their names. So one site cannot keep another from
    // opening sessions, and a site's sessions within its fair share stay.
    static constexpr std::size_t kDefaultMaxSessions = 1024;

    explicit CPluginSessions(Clock clock = {}, std::size_t maxSessions = kDefaultMaxSessions);
    ~CPluginSessions();
    CPluginSessions(const CPluginSessions&) = delete;
    CPluginSessions& operator=(const CPluginSessions&) = delete;

    std::int64_t Now() const;

    // A new GUID text from the system's random source: 36 characters, upper-case hexadecimal,
    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
    static std::string NewGuidText();

    // Enters a new context session for the page `origin` (its Origin header); its GUID, or none
    // when the cap is reached and no other site holds more (the object is then not kept; swept and given-up
    // objects wait for ReleaseSwept).
    std::optional<std::string> AddContext(ObjectRef object, std::int64_t expiry,
                                          std::string_view origin = {});
    // Enters a new item session made by the context session `parent`, renewing the parent's expiry
    // (when it still has one: the sweep of this open spares it) and giving the item the same
    // expiry. None as for AddContext.
    std::optional<std::string> AddItem(ObjectRef object, const std::string& parent, std::int64_t expiry,
                                       std::string_view origin = {});

    // Looks a GUID up among the context (item) sessions; when found, `object` gets a reference of
    // its own, which keeps the object alive even if the session is removed meanwhile.
    bool FindContext(const std::string& guid, ObjectRef* object) const;
    bool FindItem(const std::string& guid, ObjectRef* object) const;

    // Moves the session's expiry; nothing when it has no expiry entry any more (swept or closed).
    void Renew(const std::string& guid, std::int64_t expiry);

    // Removes a session of that kind with its expiry entry; the number removed (0 or 1). Runs on
    // the UI thread: the object is released before returning, outside the lock.
    int CloseContext(const std::string& guid);
    int CloseItem(const std::string& guid);

    // The sweep: removes every session whose expiry time is at or before now, with its expiry
    // entry. Safe on any thread; the objects are kept for ReleaseSwept.
    void PurgeSessions();
    // Releases the objects that the sweep removed. UI thread.
    void ReleaseSwept();

    std::optional<std::int64_t> Expiry(const std::string& guid) const;
    std::size_t ContextCount() const;
    std::size_t ItemCount() const;

private:
    std::size_t LiveLocked() const { return m_contextSessions.size() + m_itemSessions.size(); }
    // Sweeps (sparing `spare`, when given) and makes room at the cap for a session of `site`.
    bool RoomLocked(const std::string& site, const std::string* spare = nullptr);
    void PurgeLocked(std::int64_t now, const std::string* spare = nullptr);
    void RemoveLocked(const std::string& guid);  // to m_swept, with its expiry and owner

    struct Owner {
        std::string site;
        std::uint64_t order = 0;  // opening order: lower is older
    };

    Clock m_clock;
    std::size_t m_maxSessions;
    mutable std::mutex m_sessionLock;
    std::map<std::string, ObjectRef> m_contextSessions;
    std::map<std::string, ObjectRef> m_itemSessions;
    std::map<std::string, std::int64_t> m_sessionExpiry;
    std::map<std::string, Owner> m_sessionOwner;
    std::uint64_t m_opened = 0;
    std::vector<ObjectRef> m_swept;
};
