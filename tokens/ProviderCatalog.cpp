/*
 * Turns the vendor catalogue file into records held in memory and answers lookups on them by USB
 * identifiers or CSP name. The first GetInstance call creates the object and loads it:
 * ReadCatalogFile yields UTF-8 text, and ReadSection turns its Provider section into records in
 * file order. The lookups scan in that order and the first match wins, so the order of entries in
 * the file matters. They take no lock, because the text fields they read change only in Load; Load
 * must therefore not run while other threads are searching.
 */
#include "tokens/ProviderCatalog.h"

#include <cstring>
#include <fstream>
#include <mutex>

#include "foundation/Logger.h"
#include "foundation/Util.h"
#include "foundation/XmlDocument.h"
#include "platform/codepage/CodePage.h"
#include "platform/paths/Paths.h"

namespace {

// Guards the creation and deletion of the instance, not its records. A pointer handed out earlier
// dangles after DestroyInstance, and the next GetInstance reads the file afresh.
std::mutex g_instanceLock;
CProviderCatalog* g_instance = nullptr;

constexpr size_t kMaxPath = 260;

// CLSID, Remark and files are not copied, so the target keeps whatever it held in them.
void CopyHead(const KeyTypeInfo& from, KeyTypeInfo& to) {
    to.Name = from.Name;
    to.VID = from.VID;
    to.PID = from.PID;
    to.Type = from.Type;
    to.Path = from.Path;
    to.CSP = from.CSP;
}

}  // namespace

CProviderCatalog* CProviderCatalog::GetInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance) {
        g_instance = new CProviderCatalog();
        g_instance->Load();
    }
    return g_instance;
}

void CProviderCatalog::DestroyInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}

bool CProviderCatalog::ReadCatalogFile(std::string& document) {
    std::string text = CUtil::GetModuleFolder() + "config\\provider.xml";
    if (text.size() >= kMaxPath)
        return false;
    auto path = zeva::platform::NativePath(text);
    if (!path)
        return false;
    std::ifstream in(*path, std::ios::binary);
    if (!in)
        return false;
    // The one extra byte tells a full file from an overlong one: 10240 bytes pass silently, while
    // a longer file gives 10241, is logged and is cut back to 10240.
    std::string bytes(kMaxRead + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    size_t got = static_cast<size_t>(in.gcount());
    if (got > kMaxRead) {
        CLogger::GetInstance(0)->Warning("provider.xml is longer than %d bytes; the rest is not read",
                                         static_cast<int>(kMaxRead));
        got = kMaxRead;
    }
    // The text ends at the first zero byte, if there is one, even when more bytes were read.
    bytes.resize(strnlen(bytes.data(), got));
    // The program's texts are UTF-8; a catalogue written in GBK is converted.
    document = zeva::platform::IsValidUtf8(bytes) ? bytes : zeva::platform::GbkToUtf8(bytes);
    return true;
}

// A section that is not found gives an empty list. OriPath stands on the Vendor element but is
// copied into each of its files, so that a file record is enough to find its spare copy.
std::vector<KeyTypeInfo> CProviderCatalog::ReadSection(const std::string& document, const char* section) {
    std::vector<KeyTypeInfo> records;
    const bool sdk = std::strcmp(section, "SDK") == 0;
    CXmlDocument xml;
    xml.SetDocument(document);
    xml.ResetPosition();
    if (!xml.FindElement(section))
        return records;
    xml.EnterElement();
    while (xml.FindElement("Vendor")) {
        KeyTypeInfo info;
        info.Name = xml.GetAttribute("Name");
        if (sdk) {
            info.CLSID = xml.GetAttribute("CLSID");
        } else {
            info.VID = xml.GetAttribute("VID");
            info.PID = xml.GetAttribute("PID");
            info.Type = xml.GetAttribute("Type");
            info.Path = xml.GetAttribute("Path");
            info.CSP = xml.GetAttribute("CSP");
            info.Remark = xml.GetAttribute("Remark");
        }
        std::string oriPath = xml.GetAttribute("OriPath");
        // Paired with the LeaveElement below, which brings the search back to the Vendor level for
        // the next record.
        xml.EnterElement();
        while (xml.FindElement("File")) {
            VendorFileInfo file;
            file.Name = xml.GetAttribute("Name");
            file.Version = xml.GetAttribute("Version");
            file.Path = xml.GetAttribute("Path");
            file.OriPath = oriPath;
            if (sdk)
                file.Reg = xml.GetAttribute("Reg");
            info.files.push_back(std::move(file));
        }
        xml.LeaveElement();
        records.push_back(std::move(info));
    }
    return records;
}

void CProviderCatalog::Load() {
    // Cleared first, so a failed read leaves an empty catalogue and not the old records.
    m_keyTypes.clear();
    std::string document;
    if (ReadCatalogFile(document))
        m_keyTypes = ReadSection(document, "Provider");
}

bool CProviderCatalog::FindByVid(const std::string& vid, KeyTypeInfo& info) const {
    for (const auto& record : m_keyTypes) {
        if (record.VID == vid) {
            CopyHead(record, info);
            return true;
        }
    }
    return false;
}

// With records of one VID whose PIDs are "1", "2" and empty, asking for "1" gives the first at
// index 0, the third at index 1 and false at index 2.
bool CProviderCatalog::FindByVidPid(const std::string& vid, const std::string& pid, KeyTypeInfo& info,
                                    int index) const {
    int count = 0;
    for (const auto& record : m_keyTypes) {
        if (record.VID != vid || !(record.PID == pid || record.PID.empty()))
            continue;
        if (count++ == index) {
            CopyHead(record, info);
            return true;
        }
    }
    return false;
}

// The wildcard lies on the other side from FindByVidPid: an empty PID in the question matches any
// record, but a record's empty PID does not match a PID that is given.
std::string CProviderCatalog::FindPathByVidPid(const std::string& vid, const std::string& pid) const {
    for (const auto& record : m_keyTypes)
        if (record.VID == vid && (pid.empty() || record.PID == pid))
            return record.Path;
    return {};
}

std::string CProviderCatalog::FindPathByVid(const std::string& vid) const {
    for (const auto& record : m_keyTypes)
        if (record.VID == vid)
            return record.Path;
    return {};
}

std::string CProviderCatalog::FindCspByVid(const std::string& vid) const {
    for (const auto& record : m_keyTypes)
        if (record.VID == vid)
            return record.CSP;
    return {};
}

// Names are compared exactly, case included. An empty result means either no such record or a
// record without a remark.
std::string CProviderCatalog::FindRemarkByCsp(const std::string& csp) const {
    for (const auto& record : m_keyTypes)
        if (record.CSP == csp)
            return record.Remark;
    return {};
}
