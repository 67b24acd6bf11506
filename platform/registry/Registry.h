// The registry: a file-backed stand-in for the Windows registry.
//
// What it keeps
//   Three root keys (RegRoot): HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_CLASSES_ROOT, each a
//   tree of keys. A key has subkeys and named values; the value named "" is the key's default
//   value. Key and value names are compared without regard to (ASCII) case and keep the case they
//   were first written with. Key paths are texts with "\" between the names
//   ("SOFTWARE\Microsoft\Internet Explorer"); empty components are ignored. There is one view:
//   the 64-bit one.
//
// Typed values (RegType) hold their bytes as the program's "A" functions would see them: texts are
//   UTF-8 with their terminating zero ("abc\0"), a REG_MULTI_SZ is "a\0b\0\0", a REG_DWORD is four
//   bytes and a REG_QWORD eight, little-endian. RegValue has helpers to make and read them.
//
// Where it lives
//   <system root>/Registry/ (see platform/paths): one file per root key and a lock file. Every
//   change is a transaction: an exclusive flock on the lock file across processes, the changed
//   root files written to temporary files and renamed over the old ones, so a reader (shared
//   lock) sees either the old or the new state, never half a write. A root file that is no regular
//   file, is larger than 16 MiB, or cannot be read or parsed reads as an empty tree and is told
//   once in the log; it is never written over, so a change of that root fails.
//
// Auto-run
//   The value "ZEVA-MOLT" of HKCU "Software\Microsoft\Windows\CurrentVersion\Run" (the command line
//   "<program> hidden") is mirrored to an XDG autostart entry zeva-molt.desktop, so auto-run works
//   on a Linux desktop: the entry is what the session starts, so it is the truth about auto-run
//   (AutostartStarts). Writing the value (even unchanged) writes the entry, deleting it (even
//   when absent) removes the entry. The entry goes to $ZEVA_AUTOSTART_DIR when set, else
//   $XDG_CONFIG_HOME/autostart (~/.config/autostart).
//
// Usage
//   zeva::platform::Registry reg;                      // the registry of the current folder map
//   reg.SetValue(RegRoot::LocalMachine, "SOFTWARE\\ZEVA\\App", "Version", RegValue::String("1.0"));
//   std::optional<RegValue> v = reg.GetValue(RegRoot::LocalMachine, "software\\zeva\\app", "version");
//   if (v) std::string text = v->AsString();
//
// Several writes that must land together (or not at all) go through Registry::Update.
// A Registry object holds no state of its own beyond its folder: make one where needed; objects
// in any number of threads and processes may use the same folder at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeva::platform {

namespace fs = std::filesystem;

enum class RegRoot : uint8_t { LocalMachine, CurrentUser, ClassesRoot };

// "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT".
std::string_view RegRootName(RegRoot root);
// Accepts the long names and HKLM, HKCU, HKCR (any case).
[[nodiscard]] std::optional<RegRoot> ParseRegRoot(std::string_view name);

// The Windows numbers of the value types.
enum class RegType : uint32_t {
    None = 0,
    String = 1,        // REG_SZ
    ExpandString = 2,  // REG_EXPAND_SZ
    Binary = 3,        // REG_BINARY
    Dword = 4,         // REG_DWORD
    MultiString = 7,   // REG_MULTI_SZ
    Qword = 11,        // REG_QWORD
};

struct RegValue {
    RegType type = RegType::None;
    std::vector<uint8_t> data;

    static RegValue String(std::string_view text, RegType type = RegType::String);
    static RegValue MultiString(const std::vector<std::string>& texts);
    static RegValue Dword(uint32_t v);
    static RegValue Qword(uint64_t v);
    static RegValue Binary(std::vector<uint8_t> bytes, RegType type = RegType::Binary);

    // The text up to the first zero byte (any type).
    std::string AsString() const;
    std::vector<std::string> AsMultiString() const;
    // nullopt when the type or the size does not fit.
    [[nodiscard]] std::optional<uint32_t> AsDword() const;
    [[nodiscard]] std::optional<uint64_t> AsQword() const;

    bool operator==(const RegValue&) const = default;
};

enum class RegStatus {
    Ok,
    NotFound,  // the key or the value does not exist
    MoreData,  // the buffer is too small; the size holds the size needed
    InvalidArgument,
    IoError,  // the store could not be read or written
};

// One key of a tree, as held in memory. Names of subkeys and values keep their case; the map
// keys are the lower-case forms, which also give the stable enumeration order.
struct RegKeyNode {
    std::string name;
    std::map<std::string, std::pair<std::string, RegValue>> values;  // lower name -> (name, value)
    std::map<std::string, RegKeyNode> subkeys;                       // lower name -> key
};

// A view of all three trees inside Registry::Update. Changes made through it are written when
// the callback returns true and dropped when it returns false.
class RegTransaction {
public:
    [[nodiscard]] bool KeyExists(RegRoot root, std::string_view path) const;
    void CreateKey(RegRoot root, std::string_view path);
    // Deletes the key with everything under it; false when it does not exist or is a root.
    bool DeleteKey(RegRoot root, std::string_view path);
    [[nodiscard]] std::optional<RegValue> GetValue(RegRoot root, std::string_view path,
                                                   std::string_view name) const;
    // Creates the key when missing.
    void SetValue(RegRoot root, std::string_view path, std::string_view name, RegValue value);
    bool DeleteValue(RegRoot root, std::string_view path, std::string_view name);
    std::optional<std::vector<std::string>> ListSubkeys(RegRoot root, std::string_view path) const;
    std::optional<std::vector<std::string>> ListValues(RegRoot root, std::string_view path) const;

private:
    friend class Registry;
    RegKeyNode& Tree(RegRoot root);
    const RegKeyNode* Find(RegRoot root, std::string_view path) const;
    RegKeyNode trees_[3];
    bool dirty_[3] = {false, false, false};
    bool runWritten_ = false;  // the auto-run value was set or deleted
};

class Registry {
public:
    // The registry under SystemRoot()/Registry, taken when the object is made.
    Registry();
    // A registry in the given folder.
    explicit Registry(fs::path folder);

    const fs::path& Folder() const { return folder_; }

    [[nodiscard]] bool KeyExists(RegRoot root, std::string_view path) const;
    // Creates the key and its missing parents. True also when it existed.
    [[nodiscard]] bool CreateKey(RegRoot root, std::string_view path);
    // Deletes the key and everything under it. NotFound when missing; a root cannot be deleted.
    [[nodiscard]] RegStatus DeleteKey(RegRoot root, std::string_view path);

    [[nodiscard]] std::optional<RegValue> GetValue(RegRoot root, std::string_view path,
                                                   std::string_view name) const;

    // Reads a value the way RegQueryValueEx does. On entry `size` is the buffer's size. Ok: the
    // data was copied and `size` is its size. A null buffer: Ok with `size` set to the size
    // needed. MoreData: the buffer is too small, `size` is the size needed and the buffer is left
    // untouched. NotFound: the key or the value is missing; buffer and size left as they were.
    // `type`, when given, receives the value's type on Ok and MoreData.
    [[nodiscard]] RegStatus ReadValue(RegRoot root, std::string_view path, std::string_view name,
                                      void* buffer, uint32_t& size, RegType* type = nullptr) const;

    // Writes a value, creating the key and its parents when missing.
    [[nodiscard]] bool SetValue(RegRoot root, std::string_view path, std::string_view name,
                                const RegValue& value);
    [[nodiscard]] RegStatus DeleteValue(RegRoot root, std::string_view path, std::string_view name);

    // Names as written, in a stable order (sorted without regard to case); nullopt when the key
    // does not exist.
    std::optional<std::vector<std::string>> ListSubkeys(RegRoot root, std::string_view path) const;
    std::optional<std::vector<std::string>> ListValues(RegRoot root, std::string_view path) const;

    // Runs `change` on the current state under the registry's exclusive lock; when it returns
    // true, every changed tree is written atomically before the lock is released. False when
    // `change` returned false, the store could not be written (a root file that is no registry
    // file included), or the autostart entry could not be made to follow the auto-run value (the
    // trees are written then); `why` gets one line saying which.
    [[nodiscard]] bool Update(const std::function<bool(RegTransaction&)>& change, std::string* why = nullptr);

    // Runs `read` on the current state under a shared lock. False when the store cannot be read.
    bool Read(const std::function<void(const RegTransaction&)>& read) const;

private:
    fs::path folder_;
};

// Splits a key path at "\" and drops empty components.
std::vector<std::string> SplitKeyPath(std::string_view path);

// The folder of the XDG autostart entry that mirrors the program's Run value.
fs::path AutostartFolder();

// Whether the autostart entry exists, is enabled and starts `program`.
[[nodiscard]] bool AutostartStarts(const fs::path& program);

}  // namespace zeva::platform
