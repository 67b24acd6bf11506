#include <algorithm>

#include "foundation/Util.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "tokens/DriverFiles.h"
#include "tokens/ProviderCatalog.h"

namespace files = zeva::diagnosis_files;

bool CProviderCatalog::FileExists(const std::string& name, const std::string& pathKey) {
    return files::FileExists(name, pathKey);
}

bool CProviderCatalog::IsCspRegistered(const std::string& csp) {
    zeva::platform::Registry reg;
    return reg.KeyExists(zeva::platform::RegRoot::LocalMachine,
                         "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\" + csp);
}

bool CProviderCatalog::CheckVendorDriver(const std::string& vendor) {
    // Test on copies so that no file-system or registry access happens under the lock.
    std::vector<KeyTypeInfo> records = RecordsNamed(vendor);
    bool ok = true;
    std::vector<std::vector<bool>> found;
    for (const auto& record : records) {
        std::vector<bool> flags;
        for (const auto& file : record.files) {
            bool present = FileExists(file.Name, file.Path);
            flags.push_back(present);
            ok = ok && present;
        }
        found.push_back(std::move(flags));
        if (!IsCspRegistered(record.CSP))
            ok = false;
    }
    {
        std::lock_guard<std::mutex> guard(m_flagsLock);
        size_t r = 0;
        for (auto& record : m_keyTypes) {
            if (record.Name != vendor || r >= found.size())
                continue;
            for (size_t f = 0; f < record.files.size() && f < found[r].size(); ++f)
                record.files[f].exists = found[r][f];
            ++r;
        }
    }
    if (vendor == "HuaHong")
        return ok && CUtil::FindProcess(kHuaHongTool) != 0;
    return ok;
}

std::vector<KeyTypeInfo> CProviderCatalog::RecordsNamed(const std::string& vendor) const {
    std::lock_guard<std::mutex> guard(m_flagsLock);
    std::vector<KeyTypeInfo> out;
    std::copy_if(m_keyTypes.begin(), m_keyTypes.end(), std::back_inserter(out),
                 [&](const KeyTypeInfo& r) { return r.Name == vendor; });
    return out;
}

bool CProviderCatalog::CopyAbsentFiles(const KeyTypeInfo& record) {
    bool ok = true;
    // Presence is worked out now rather than taken from the last test: the flags may be stale or
    // untested, and a file that is there may be newer than the spare copy.
    for (const auto& file : record.files) {
        if (FileExists(file.Name, file.Path))
            continue;
        auto source = files::SpareCopy(CUtil::GetAppDataFolder(), file.OriPath, file.Name);
        auto target = files::RepairTarget(file.Name, file.Path);
        if (!source || !target || !files::CopyOver(*source, *target))
            ok = false;
    }
    return ok;
}

bool CProviderCatalog::InstallVendorDriver(const std::string& vendor) {
    CUtil::EnablePrivilege(0, "SeDebugPrivilege");
    bool ok = true;
    for (const auto& record : RecordsNamed(vendor)) {
        if (!CopyAbsentFiles(record))
            ok = false;
        ImportVendorReg(vendor);
    }
    return ok;
}

bool CProviderCatalog::InstallHuaHongDriver() {
    CUtil::EnablePrivilege(0, "SeDebugPrivilege");
    bool ok = true;
    for (const auto& record : RecordsNamed("HuaHong"))
        if (!CopyAbsentFiles(record))
            ok = false;
    const bool bits32 = CUtil::GetOSBits() == 32;
    ImportVendorReg(bits32 ? "HuaHongX86" : "HuaHongX64");
    // The driver test counts the tool's process; a second copy would only pile up.
    if (CUtil::FindProcess(kHuaHongTool) == 0) {
        std::string folder = bits32 ? CUtil::GetSystemFolder() : CUtil::GetSysWow64Folder();
        zeva::platform::StartProgram(folder + kHuaHongTool, {}, "open");
    }
    return ok;
}

bool CProviderCatalog::ImportVendorReg(const std::string& script) {
    // The script name comes from fixed texts and catalogue names; a name that is not one plain
    // component would point the import at another file.
    if (!files::IsPlainFileName(script))
        return true;
    std::string file = CUtil::GetModuleFolder() + "ZEVA" + "\\Driver\\reg\\" + script + ".reg";
    zeva::platform::StartProgram("reg", {"import", file}, "open");
    return true;
}
