// The token-vendor catalogue: the token types the program knows, read once from
// "config\provider.xml" in the program folder.
#pragma once

#include <mutex>
#include <string>
#include <vector>

// One file of a token type's driver set or of a workstation component.
struct VendorFileInfo {
    std::string Name;
    std::string Path;     // "System32", "Windows" or "." (the program folder)
    std::string OriPath;  // the owning Vendor's folder of spare copies
    std::string Version;
    std::string Reg;      // components only: "1" when registered as a COM server
    bool exists = false;  // found at its target by the last driver test or SDK reading
};

// One token type (or, in the SDK section, one component).
struct KeyTypeInfo {
    std::string Name;
    std::string VID;
    std::string PID;   // empty: any product, in the lookups that allow it
    std::string Type;  // "SKF", "WQ" or "KOAL"
    std::string Path;  // the library, as passed to LoadProvider
    std::string CSP;
    std::string CLSID;  // components only
    std::string Remark;
    std::vector<VendorFileInfo> files;
};

class CProviderCatalog {
public:
    // The process's catalogue, loaded on the first call (safe when threads race for it).
    static CProviderCatalog* GetInstance();
    static void DestroyInstance();

    // The first record with that VID: Name, VID, PID, Type, Path and CSP are copied.
    [[nodiscard]] bool FindByVid(const std::string& vid, KeyTypeInfo& info) const;
    // The index-th (from 0) record with that VID whose PID is the given one or empty.
    [[nodiscard]] bool FindByVidPid(const std::string& vid, const std::string& pid, KeyTypeInfo& info,
                                    int index) const;
    // The Path of the first record with that VID and PID; an empty PID asked matches any record.
    std::string FindPathByVidPid(const std::string& vid, const std::string& pid) const;
    std::string FindPathByVid(const std::string& vid) const;
    std::string FindCspByVid(const std::string& vid) const;
    std::string FindRemarkByCsp(const std::string& csp) const;

    const std::vector<KeyTypeInfo>& GetKeyTypes() const { return m_keyTypes; }

    // Reads the catalogue file (at most its first 10240 bytes).
    void Load();

    // The records of one top-level section ("Provider" or "SDK") of a catalogue document. Files
    // in the Provider section never carry Reg.
    static std::vector<KeyTypeInfo> ReadSection(const std::string& document, const char* section);
    // The catalogue file's bytes as the program reads them; false when there is no file.
    [[nodiscard]] static bool ReadCatalogFile(std::string& document);

    static constexpr size_t kMaxRead = 10240;

    // ---- Workstation diagnosis and repairs (ProviderCatalogDrivers.cpp) ----
    // The present flags of the records are written by the driver tests on check threads and read
    // by the repairs on the UI thread; they are only touched under m_flagsLock.

    // The driver test of one vendor name (records compared exactly): every file of every such
    // record present where its key places it, and each record's CSP registered. Writes the present
    // flags of those records. "HuaHong" also needs its certificate tool running. True for a name
    // no record bears (for "HuaHong": when the tool runs).
    bool CheckVendorDriver(const std::string& vendor);
    // The CSP's key exists under HKLM "SOFTWARE\Microsoft\Cryptography\Defaults\Provider\".
    static bool IsCspRegistered(const std::string& csp);
    static bool FileExists(const std::string& name, const std::string& pathKey);
    // Copies of the records of that name, flags included, taken under the lock.
    std::vector<KeyTypeInfo> RecordsNamed(const std::string& vendor) const;

    // Copies the absent files of every record of that name from the spare copies under the roaming
    // "ZEVA" folder (a present file, maybe newer, is never overwritten), then imports the vendor's
    // registry script once per record. False when a copy failed or was refused.
    bool InstallVendorDriver(const std::string& vendor);
    // The same for "HuaHong", then one import of "HuaHongX86"/"HuaHongX64" and a start of the
    // vendor's certificate tool unless a copy of it already runs.
    bool InstallHuaHongDriver();
    // Starts "reg import" of "<program folder>ZEVA\Driver\reg\<script>.reg"; always true.
    static bool ImportVendorReg(const std::string& script);

    static constexpr const char* kHuaHongTool = "hhukcert14.exe";

private:
    // Copies the absent files of one record; false when one could not be copied.
    static bool CopyAbsentFiles(const KeyTypeInfo& record);

    std::vector<KeyTypeInfo> m_keyTypes;
    mutable std::mutex m_flagsLock;
};
