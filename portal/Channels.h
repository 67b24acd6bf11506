// The portal's channels and services as the platform server describes them, and the channel list
// of the shared context.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The most services of one list that become tiles and have their icons fetched. A page shows four
// or five tiles a row, so 200 tiles are some forty rows, more than anyone scrolls through; each
// further tile would only cost the UI thread time and the disk an icon. The rest of a longer list
// is kept but left out of the page (and logged once).
inline constexpr size_t kMaxServiceTiles = 200;

// The most channel records the list keeps. The program shows five channels; a list naming more is
// not one it can use, and records are never removed, so without a limit every reconnect could
// add a new set of ids. Further ids are left out (and logged once per list).
inline constexpr size_t kMaxChannels = 64;

// One service; texts exactly as the service list gave them, empty when it did not.
struct ServiceInfo {
    std::string SERVICECODE;
    std::string SERVICENAME;
    std::string ISNEEDCLIENT;
    std::string SERVICEDESC;
    std::string VERSION;
    std::string UPTTIME;
    std::string SERVICEURL;
    std::string CHANNELID;
    std::string SERVICEPICURL;
};

// One channel and its services.
struct ChannelInfo {
    std::string CHANNELID;
    std::string CHANNELNAME;
    std::string CHANNELSEQ;
    std::string CHANNELURL;
    std::string DISPLAY;
    std::vector<ServiceInfo> m_services;

    // The first service whose code equals `code`, or null.
    const ServiceInfo* FindService(const std::string& code) const;
    // Replaces the services with those of a SERVICELIST document (none when it has no SERVICELIST
    // at its top level).
    void ParseServiceList(const std::string& text);
};

// The channels received from the platform server, in the order first received.
//
// Records never move and are never removed while the list exists, so a reference from Find stays
// valid; their texts and services change only under the list's lock, which every reader holds
// while it uses a record (the worker threads write, the UI thread reads).
class CChannelList {
public:
    CChannelList() = default;
    virtual ~CChannelList() = default;
    CChannelList(const CChannelList&) = delete;
    CChannelList& operator=(const CChannelList&) = delete;

    std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(m_lock); }

    // Reads a CHANNELLIST document; takes the lock itself. A channel whose id is already listed
    // updates that record's texts in place (its services stay); a new id is appended while fewer
    // than kMaxChannels records are kept. False, with
    // nothing changed, when the document has no CHANNELLIST at its top level.
    bool Parse(const std::string& text);

    // The first record with that id; otherwise the one spare record, empty until services are put
    // into it. Never null. The caller holds Lock() while it calls and uses the record.
    ChannelInfo& Find(const std::string& id);
    // A copy of what Find returns, taken under the lock.
    ChannelInfo FindCopy(const std::string& id);
    size_t Count() const;

private:
    mutable std::mutex m_lock;
    std::deque<ChannelInfo> m_channels;
    std::unique_ptr<ChannelInfo> m_spare;
};
