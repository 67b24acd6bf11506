// The token-vendor catalogue: the token types the program knows, read once from
// "config\provider.xml" in the program folder.
#pragma once

#include <string>
#include <vector>

// One file of a token type's driver set or of a workstation component.
struct VendorFileInfo {
    std::string Name;
    std::string Path;     // "System32", "Windows" or "." (the program folder)
    std::string OriPath;  // the owning Vendor's folder of spare copies
    std::string Version;
    std::string Reg;      // components only: "1" when registered as a COM server
    bool exists = false;  // set by the workstation diagnosis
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
    [[nodiscard]] bool FindByVidPid(const std::string& vid, const std::string& pid, KeyTypeInfo& info, int index) const;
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

private:
    std::vector<KeyTypeInfo> m_keyTypes;
};
