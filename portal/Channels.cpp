/*
 * Turns the platform server's XML lists into channel and service records and looks them up by id
 * or code. CChannelList::Parse reads a whole document into a local vector and takes m_lock only to
 * merge it into m_channels, so readers are not held up by the parsing. ParseServiceList,
 * FindService and Find take no lock, so a caller working on the shared list holds Lock(). FindCopy
 * and Count take it themselves and must not be called while it is held.
 */
#include "portal/Channels.h"

#include "foundation/Logger.h"
#include "foundation/XmlDocument.h"

namespace {

// Looks for the named children in order; each search starts after the child that the last
// successful search found, and a missing child leaves its field empty.
void ReadChildren(CXmlDocument& doc, const std::vector<std::pair<const char*, std::string*>>& fields) {
    for (const auto& [name, target] : fields) {
        // A failed search leaves the position where it was.
        if (doc.FindElement(name))
            *target = doc.GetText();
    }
}

}  // namespace

// The pointer refers into m_services, so it is good only until the next ParseServiceList on this
// record.
const ServiceInfo* ChannelInfo::FindService(const std::string& code) const {
    for (const ServiceInfo& service : m_services)
        if (service.SERVICECODE == code)
            return &service;
    return nullptr;
}

void ChannelInfo::ParseServiceList(const std::string& text) {
    m_services.clear();
    CXmlDocument doc(text.c_str());
    if (!doc.FindElement("SERVICELIST"))
        return;
    doc.EnterElement();
    while (doc.FindElement("SERVICE")) {
        ServiceInfo service;
        doc.EnterElement();
        ReadChildren(doc, {{"SERVICECODE", &service.SERVICECODE},
                           {"SERVICENAME", &service.SERVICENAME},
                           {"ISNEEDCLIENT", &service.ISNEEDCLIENT},
                           {"SERVICEDESC", &service.SERVICEDESC},
                           {"VERSION", &service.VERSION},
                           {"UPTTIME", &service.UPTTIME},
                           {"SERVICEURL", &service.SERVICEURL},
                           {"CHANNELID", &service.CHANNELID},
                           {"SERVICEPICURL", &service.SERVICEPICURL}});
        // Back to the level of SERVICE, so that the next search goes on to its following sibling
        // rather than looking inside it.
        doc.LeaveElement();
        m_services.push_back(service);
    }
}

bool CChannelList::Parse(const std::string& text) {
    CXmlDocument doc(text.c_str());
    if (!doc.FindElement("CHANNELLIST"))
        return false;
    doc.EnterElement();
    std::vector<ChannelInfo> read;
    while (doc.FindElement("CHANNEL")) {
        ChannelInfo channel;
        doc.EnterElement();
        ReadChildren(doc, {{"CHANNELID", &channel.CHANNELID},
                           {"CHANNELNAME", &channel.CHANNELNAME},
                           {"CHANNELSEQ", &channel.CHANNELSEQ},
                           {"CHANNELURL", &channel.CHANNELURL},
                           {"DISPLAY", &channel.DISPLAY}});
        doc.LeaveElement();
        read.push_back(std::move(channel));
    }
    std::lock_guard<std::mutex> guard(m_lock);
    size_t leftOut = 0;
    for (ChannelInfo& channel : read) {
        ChannelInfo* known = nullptr;
        // Records appended earlier in this same loop are searched too, so an id that occurs twice
        // in one document gives one record with the later texts.
        for (ChannelInfo& existing : m_channels)
            if (existing.CHANNELID == channel.CHANNELID) {
                known = &existing;
                break;
            }
        // A child that the new document lacks is an empty text here and blanks the stored one.
        if (known) {
            // A reconnect brings the same channels again: keep one record per id, and its services.
            known->CHANNELNAME = channel.CHANNELNAME;
            known->CHANNELSEQ = channel.CHANNELSEQ;
            known->CHANNELURL = channel.CHANNELURL;
            known->DISPLAY = channel.DISPLAY;
        } else if (m_channels.size() < kMaxChannels) {
            // Appending to a deque leaves references to its elements valid, which callers of Find
            // rely on; a vector could move them.
            m_channels.push_back(std::move(channel));
        } else {
            // With 63 records kept and three new ids, the first is stored and two are counted
            // here. Known ids are still updated when the list is full.
            ++leftOut;
        }
    }
    if (leftOut)
        CLogger::GetInstance()->Warning("channel list: %zu channels left out, %zu are kept at most", leftOut,
                                        kMaxChannels);
    return true;
}

ChannelInfo& CChannelList::Find(const std::string& id) {
    for (ChannelInfo& channel : m_channels)
        if (channel.CHANNELID == id)
            return channel;
    // The spare is not part of m_channels: Count ignores it, and a later Parse that brings the id
    // appends a separate record.
    if (!m_spare)
        m_spare = std::make_unique<ChannelInfo>();
    return *m_spare;
}

// The result is constructed before guard is released, so the caller can use it without the lock.
ChannelInfo CChannelList::FindCopy(const std::string& id) {
    std::lock_guard<std::mutex> guard(m_lock);
    return Find(id);
}

size_t CChannelList::Count() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_channels.size();
}
