/*
 * Keeps three key trees in text files and changes them by loading, editing and rewriting whole
 * trees. Registry::Update takes the exclusive file lock, parses the root files into a
 * RegTransaction, lets a callback edit it in memory and writes back the trees marked dirty;
 * Registry::Read loads them in the same way under a shared lock. The other Registry operations are
 * small callbacks over these two, so nothing is cached between calls. The number of a RegRoot
 * indexes the trees, the dirty flags, the kept flags and the file names alike. A change to the
 * auto-run value is also passed to the autostart entry before the exclusive lock is released.
 */
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/paths/FileSafety.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Autostart.h"
#include "platform/text/AsciiText.h"

namespace zeva::platform {

namespace {

// ParseTree compares the whole first line with this text, so a file with any other header counts
// as unparsable: LoadAll reads it as empty and Update refuses to write that root.
constexpr const char* kHeader = "ZEVA-REGISTRY 1";
// The order must follow the enumerators of RegRoot, because Index() picks the name. Swapping two
// entries would load one root's keys as another's.
constexpr const char* kFileNames[3] = {"HKLM.dat", "HKCU.dat", "HKCR.dat"};
// A root file holds a few hundred keys; a larger one is no file this program wrote.
constexpr size_t kMaxRegistryFileBytes = 16u << 20;

// LocalMachine gives 0, CurrentUser 1 and ClassesRoot 2. The arrays it indexes have three
// elements, so a new root needs all of them, and the loops up to 3, to grow.
size_t Index(RegRoot root) {
    return static_cast<size_t>(root);
}

// ---- File format: one line per key ("K <path>") followed by its values
// ("V <type> <name> <hex data>"); names are percent-escaped so that a line holds any bytes. ----

std::string Escape(std::string_view s) {
    // Space and control bytes are escaped because ParseTree splits on lines and blanks, "%"
    // because it starts an escape, and "@" because a bare "@" stands for the default value. The
    // name "@" is thus written "%40" and "a b" becomes "a%20b". Backslashes pass unchanged, so an
    // escaped path still has its separators, and bytes from 0x80 up stay as they are.
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: as a negative char, a byte from 0x80 up would pass the "<= 0x20"
    // test and index the digit table with a negative number.
    for (unsigned char c : s) {
        if (c <= 0x20 || c == '%' || c == '@' || c == 0x7f) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Reverses Escape. A "%" without two hex digits after it makes the whole text invalid, which in
// turn makes ParseTree reject the file.
std::optional<std::string> Unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Both digits must lie inside the text: in "%20" the "%" is at 0 and 0 + 2 is below the
        // size 3, while "%2" has size 2 and is refused.
        if (i + 2 >= s.size())
            return std::nullopt;
        int hi = HexDigitValue(s[i + 1]), lo = HexDigitValue(s[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; the loop's own increment then passes the "%".
        i += 2;
    }
    return out;
}

// Writes a key's line, then its values, then its subkeys, depth first. The values must come before
// the subkeys, since a "V" line carries no path and ParseTree gives it to the last "K" line read.
// Empty keys get a line too, so they survive a reload. The root has the empty path and is written
// as a bare "K".
void WriteNode(std::ostream& out, const RegKeyNode& node, const std::string& path) {
    out << "K" << (path.empty() ? "" : " " + Escape(path)) << "\n";
    static const char* hex = "0123456789abcdef";
    for (const auto& [lower, entry] : node.values) {
        out << "V " << static_cast<uint32_t>(entry.second.type) << " "
            << (entry.first.empty() ? "@" : Escape(entry.first)) << " ";
        for (uint8_t b : entry.second.data)
            out << hex[b >> 4] << hex[b & 15];
        out << "\n";
    }
    for (const auto& [lower, child] : node.subkeys)
        WriteNode(out, child, path.empty() ? child.name : path + "\\" + child.name);
}

// Follows the parts down from the root, matching names by their lower-case form. With `create`,
// missing keys are added on the way with the case given in `parts`; an existing key keeps its own
// name. Without it, the first missing part gives null and the tree is unchanged. No parts at all
// give the root itself. The pointer stays valid while other keys are inserted, because std::map
// does not move its elements, but erasing the key or an ancestor ends it.
RegKeyNode* Walk(RegKeyNode& root, const std::vector<std::string>& parts, bool create) {
    RegKeyNode* node = &root;
    for (const std::string& part : parts) {
        std::string key = AsciiLower(part);
        auto it = node->subkeys.find(key);
        if (it == node->subkeys.end()) {
            if (!create)
                return nullptr;
            it = node->subkeys.emplace(key, RegKeyNode{}).first;
            it->second.name = part;
        }
        node = &it->second;
    }
    return node;
}

const RegKeyNode* WalkConst(const RegKeyNode& root, const std::vector<std::string>& parts) {
    // Casting the const away changes nothing here: with `create` false, Walk inserts no key, and
    // the result is const again.
    return Walk(const_cast<RegKeyNode&>(root), parts, false);
}

// Reads what WriteNode wrote, one line at a time, and stops at the first line it does not
// understand. `tree` may be partly filled when this returns false, so LoadAll clears it then.
bool ParseTree(std::istream& in, RegKeyNode& tree) {
    std::string line;
    // A file of zero bytes fails here, so it is treated as unparsable and not as a missing file.
    if (!std::getline(in, line) || line != kHeader)
        return false;
    // The key that takes the next "V" lines. It is null until a "K" line is read, so a value
    // before any key falls through to the final branch and rejects the file.
    RegKeyNode* current = nullptr;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if (line == "K") {
            current = &tree;
        } else if (line.rfind("K ", 0) == 0) {
            auto path = Unescape(std::string_view(line).substr(2));
            if (!path)
                return false;
            // Parents need no lines of their own, since Walk makes them. A path that occurs twice
            // leads to the same key, and the values of both places are merged.
            current = Walk(tree, SplitKeyPath(*path), true);
        } else if (line.rfind("V ", 0) == 0 && current) {
            std::istringstream fields(line.substr(2));
            uint32_t type = 0;
            std::string name, data;
            // Blanks separate the fields; the name is a single token because Escape leaves no
            // blank in it. The type is any number that fits 32 bits, so types without an
            // enumerator also survive a load and a save.
            if (!(fields >> type >> name))
                return false;
            fields >> data;  // may be empty
            // The raw token is compared before unescaping, so "@" is the default value, while
            // "%40" is a value whose name is "@".
            std::optional<std::string> realName = name == "@" ? std::string() : Unescape(name);
            if (!realName || data.size() % 2)
                return false;
            RegValue v;
            v.type = static_cast<RegType>(type);
            for (size_t i = 0; i < data.size(); i += 2) {
                int hi = HexDigitValue(data[i]), lo = HexDigitValue(data[i + 1]);
                if (hi < 0 || lo < 0)
                    return false;
                v.data.push_back(static_cast<uint8_t>(hi * 16 + lo));
            }
            // When a name occurs twice in a key, compared without case, the later line replaces
            // both the spelling and the data.
            current->values[AsciiLower(*realName)] = {*realName, std::move(v)};
        } else {
            return false;
        }
    }
    return true;
}

// An flock on the registry's lock file, released when the object ends.
class FileLock {
public:
    // `op` is LOCK_SH or LOCK_EX, and the call waits until the lock is free. The lock file is
    // created when missing, by readers too, but its folder must exist. Since flock belongs to the
    // opened file and each object opens it anew, two objects in one process exclude each other
    // just as two processes do.
    FileLock(const fs::path& file, int op) {
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return;
        while (::flock(fd_, op) != 0) {
            // A signal may interrupt the wait, which is then started again; any other error closes
            // the file, so that ok() is false.
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_);  // closing releases the lock
    }
    // A copy would close the same descriptor a second time and release the lock while the other
    // object still relies on it.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Reads the three trees. A file that is no regular file, is too large, cannot be read or cannot be
// parsed reads as a missing one and is told in the log; its flag in `kept` is set, for it must
// never be written over (its owner may want it back).
void LoadAll(const fs::path& folder, RegKeyNode* trees, bool* kept) {
    for (size_t i = 0; i < 3; ++i) {
        trees[i] = RegKeyNode{};
        kept[i] = false;
        const fs::path file = folder / kFileNames[i];
        LocalFile read = ReadLocalFile(file, kMaxRegistryFileBytes);
        // A missing file is the normal state of a root that was never written: its tree is empty
        // and `kept` stays false, so Update may create the file.
        if (read.status == LocalFile::Status::Missing)
            continue;
        if (read.status == LocalFile::Status::Read) {
            std::istringstream in(std::move(read.bytes));
            if (ParseTree(in, trees[i]))
                continue;
            // Drops the keys read before the bad line, so callers see an empty tree and never a
            // part of one.
            trees[i] = RegKeyNode{};
            read.why = "cannot be parsed";
        }
        kept[i] = true;
        ReportIgnoredFile(file, read.why + "; it is read as empty and left as it is");
    }
}

// Writes one root file; nullopt when written, else why not.
std::optional<std::string> WriteTree(const fs::path& folder, size_t index, const RegKeyNode& tree) {
    fs::path file = folder / kFileNames[index];
    std::ostringstream text;
    text << kHeader << "\n";
    WriteNode(text, tree, "");
    const std::string bytes = text.str();
    // Cleared first so that an error left by an earlier call is not reported as the cause of this
    // one, and read right after the write, before other calls can change it.
    errno = 0;
    const ReplaceResult written = WriteReplacing(file, bytes, 0600);
    const int error = errno;
    if (written == ReplaceResult::Written)
        return std::nullopt;
    return file.string() +
           " cannot be written: " + (error != 0 ? std::strerror(error) : "the write did not complete");
}

}  // namespace

// Empty components vanish wherever they stand: "\A\\B\" gives "A" and "B". A path of nothing but
// backslashes gives no parts, which means the root key.
std::vector<std::string> SplitKeyPath(std::string_view path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

std::string_view RegRootName(RegRoot root) {
    switch (root) {
        case RegRoot::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
        case RegRoot::CurrentUser:
            return "HKEY_CURRENT_USER";
        case RegRoot::ClassesRoot:
            return "HKEY_CLASSES_ROOT";
    }
    // Reached only with a number that is no enumerator.
    return "";
}

std::optional<RegRoot> ParseRegRoot(std::string_view name) {
    if (EqualsNoCase(name, "HKEY_LOCAL_MACHINE") || EqualsNoCase(name, "HKLM"))
        return RegRoot::LocalMachine;
    if (EqualsNoCase(name, "HKEY_CURRENT_USER") || EqualsNoCase(name, "HKCU"))
        return RegRoot::CurrentUser;
    if (EqualsNoCase(name, "HKEY_CLASSES_ROOT") || EqualsNoCase(name, "HKCR"))
        return RegRoot::ClassesRoot;
    return std::nullopt;
}

// ---- RegValue ----

RegValue RegValue::String(std::string_view text, RegType type) {
    // The terminating zero is part of the data and counts in its size: "1.0" is stored as four
    // bytes. `type` lets the same form serve REG_EXPAND_SZ.
    RegValue v;
    v.type = type;
    v.data.assign(text.begin(), text.end());
    v.data.push_back(0);
    return v;
}

RegValue RegValue::MultiString(const std::vector<std::string>& texts) {
    RegValue v;
    v.type = RegType::MultiString;
    // Each text gets its own zero and one more ends the list: "a", "b" becomes 61 00 62 00 00. The
    // texts must not be empty, because AsMultiString takes an empty one for the end of the list.
    // No texts at all give a single zero byte, which reads back as an empty list.
    for (const auto& t : texts) {
        v.data.insert(v.data.end(), t.begin(), t.end());
        v.data.push_back(0);
    }
    v.data.push_back(0);
    return v;
}

RegValue RegValue::Dword(uint32_t x) {
    RegValue v;
    v.type = RegType::Dword;
    // Lowest byte first, whatever the byte order of the machine: 0x12345678 is stored as 78 56 34
    // 12.
    for (int i = 0; i < 4; ++i)
        v.data.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return v;
}

RegValue RegValue::Qword(uint64_t x) {
    RegValue v;
    v.type = RegType::Qword;
    for (int i = 0; i < 8; ++i)
        v.data.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return v;
}

RegValue RegValue::Binary(std::vector<uint8_t> bytes, RegType type) {
    RegValue v;
    v.type = type;
    v.data = std::move(bytes);
    return v;
}

std::string RegValue::AsString() const {
    std::string s(data.begin(), data.end());
    size_t zero = s.find('\0');
    if (zero != std::string::npos)
        s.resize(zero);
    return s;
}

std::vector<std::string> RegValue::AsMultiString() const {
    std::vector<std::string> out;
    std::string cur;
    // Stops at the first empty text, so bytes after the double zero are ignored. Data that ends
    // without its zeros is accepted: the last text is added after the loop.
    for (uint8_t b : data) {
        if (b == 0) {
            if (cur.empty())
                break;
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(b));
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

std::optional<uint32_t> RegValue::AsDword() const {
    if (type != RegType::Dword || data.size() != 4)
        return std::nullopt;
    uint32_t v = 0;
    // Goes from the highest byte down, shifting what it has by eight bits: 78 56 34 12 builds
    // 0x12, 0x1234, 0x123456 and then 0x12345678.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | data[static_cast<size_t>(i)];
    return v;
}

std::optional<uint64_t> RegValue::AsQword() const {
    if (type != RegType::Qword || data.size() != 8)
        return std::nullopt;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | data[static_cast<size_t>(i)];
    return v;
}

// ---- RegTransaction ----

RegKeyNode& RegTransaction::Tree(RegRoot root) {
    return trees_[Index(root)];
}

// An empty path finds the root key, so KeyExists is true for it even when the tree holds nothing.
// The pointer is into this transaction and lasts only until the key is deleted.
const RegKeyNode* RegTransaction::Find(RegRoot root, std::string_view path) const {
    return WalkConst(trees_[Index(root)], SplitKeyPath(path));
}

bool RegTransaction::KeyExists(RegRoot root, std::string_view path) const {
    return Find(root, path) != nullptr;
}

void RegTransaction::CreateKey(RegRoot root, std::string_view path) {
    auto parts = SplitKeyPath(path);
    // Looks without creating first, so that a key that already exists leaves the root clean: its
    // file is not rewritten, and a root file that must be kept does not make the update fail.
    if (!Walk(Tree(root), parts, false)) {
        Walk(Tree(root), parts, true);
        dirty_[Index(root)] = true;
    }
}

bool RegTransaction::DeleteKey(RegRoot root, std::string_view path) {
    auto parts = SplitKeyPath(path);
    // A root has no parent to erase it from.
    if (parts.empty())
        return false;
    std::string last = AsciiLower(parts.back());
    parts.pop_back();
    RegKeyNode* parent = Walk(Tree(root), parts, false);
    // The parent's map owns the node and, through it, the whole subtree, so one erase removes
    // everything below the key. With a single part the parent is the root.
    if (!parent || parent->subkeys.erase(last) == 0)
        return false;
    dirty_[Index(root)] = true;
    runWritten_ = runWritten_ || (root == RegRoot::CurrentUser && HoldsRunValue(path));
    return true;
}

std::optional<RegValue> RegTransaction::GetValue(RegRoot root, std::string_view path,
                                                 std::string_view name) const {
    const RegKeyNode* key = Find(root, path);
    if (!key)
        return std::nullopt;
    auto it = key->values.find(AsciiLower(name));
    if (it == key->values.end())
        return std::nullopt;
    // Returns a copy, so the result outlives the transaction.
    return it->second.second;
}

void RegTransaction::SetValue(RegRoot root, std::string_view path, std::string_view name, RegValue value) {
    RegKeyNode* key = Walk(Tree(root), SplitKeyPath(path), true);
    // The lower-case name picks the slot: writing "Version" and then "VERSION" leaves one value,
    // still listed as "Version", with the second data.
    auto& slot = key->values[AsciiLower(name)];
    if (slot.first.empty())
        slot.first = std::string(name);  // keeps the case it was first written with
    slot.second = std::move(value);
    // Set even when the new data equals the old, so the root file is written again.
    dirty_[Index(root)] = true;
    runWritten_ = runWritten_ || (root == RegRoot::CurrentUser && IsRunValue(path, name));
}

bool RegTransaction::DeleteValue(RegRoot root, std::string_view path, std::string_view name) {
    // Deleting it counts even when it was absent: its autostart entry goes as well.
    runWritten_ = runWritten_ || (root == RegRoot::CurrentUser && IsRunValue(path, name));
    RegKeyNode* key = Walk(Tree(root), SplitKeyPath(path), false);
    if (!key || key->values.erase(AsciiLower(name)) == 0)
        return false;
    dirty_[Index(root)] = true;
    return true;
}

std::optional<std::vector<std::string>> RegTransaction::ListSubkeys(RegRoot root,
                                                                    std::string_view path) const {
    const RegKeyNode* key = Find(root, path);
    if (!key)
        return std::nullopt;
    std::vector<std::string> out;
    // The map's lower-case keys give the order; the names handed out are the ones stored with
    // their case.
    for (const auto& [lower, child] : key->subkeys)
        out.push_back(child.name);
    return out;
}

std::optional<std::vector<std::string>> RegTransaction::ListValues(RegRoot root,
                                                                   std::string_view path) const {
    const RegKeyNode* key = Find(root, path);
    if (!key)
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& [lower, entry] : key->values)
        out.push_back(entry.first);
    return out;
}

// ---- Registry ----

Registry::Registry() : folder_(SystemRoot() / "Registry") {}

Registry::Registry(fs::path folder) : folder_(std::move(folder)) {}

bool Registry::Read(const std::function<void(const RegTransaction&)>& read) const {
    RegTransaction txn;
    std::error_code ec;
    // Without a folder there is nothing to lock or load: the callback gets three empty trees and
    // the result is true. Reading does not create the folder.
    if (fs::is_directory(folder_, ec)) {
        FileLock lock(folder_ / ".lock", LOCK_SH);
        if (!lock.ok())
            return false;
        bool kept[3];
        LoadAll(folder_, txn.trees_, kept);
        // No writer runs while this lock is held: a temporary file whose writer is gone is left
        // from a kill between its write and its rename.
        RemoveStaleTemps(folder_);
    }
    // The lock has already been released at the end of the block above, so the callback works on a
    // private copy loaded while it was held. A slow callback holds up no writer, but the store may
    // have changed by the time it runs.
    read(txn);
    return true;
}

// The exclusive lock is held until this returns, with `change` running inside it. `change` must
// therefore work through the transaction it is given: a call on a Registry of the same folder
// would wait for this lock forever.
bool Registry::Update(const std::function<bool(RegTransaction&)>& change, std::string* why) {
    std::string reason;
    auto fail = [&](std::string text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    // The registry holds the program's settings: only its owner reads them.
    if (!MakePrivateFolder(folder_))
        return fail("the registry folder " + folder_.string() + " cannot be made");
    FileLock lock(folder_ / ".lock", LOCK_EX);
    if (!lock.ok())
        return fail("the registry's lock file cannot be taken");
    // Every writer holds this lock while it writes: any temporary file here now is one a killed
    // writer left (a fixed "<file>.tmp" from earlier versions, or a writer whose process is gone).
    RemoveStaleTemps(folder_);
    for (const char* name : kFileNames) {
        std::error_code ec;
        fs::remove(folder_ / (std::string(name) + ".tmp"), ec);
    }
    RegTransaction txn;
    bool kept[3];
    LoadAll(folder_, txn.trees_, kept);
    // Taken before the callback runs, because `change` edits the loaded trees in place and the old
    // value would be gone afterwards.
    std::optional<RegValue> runBefore = txn.GetValue(RegRoot::CurrentUser, kRunKey, kRunValue);
    // False drops the transaction, and with it all edits, before any root file is written.
    if (!change(txn))
        return fail("nothing to change");
    // All roots are checked before the first write, so a refusal here leaves every root file as it
    // was. A kept file blocks only changes to its own root.
    for (size_t i = 0; i < 3; ++i)
        if (txn.dirty_[i] && kept[i])
            return fail((folder_ / kFileNames[i]).string() + " is no registry file; it is left as it is");
    for (size_t i = 0; i < 3; ++i)
        if (std::optional<std::string> failed =
                txn.dirty_[i] ? WriteTree(folder_, i, txn.trees_[i]) : std::nullopt)
            return fail(std::move(*failed));
    // Writing the value remakes its entry even when the value was already there: the desktop's
    // own tools may have removed the entry since.
    std::optional<RegValue> runAfter = txn.GetValue(RegRoot::CurrentUser, kRunKey, kRunValue);
    if ((runBefore != runAfter || txn.runWritten_) && !MirrorAutostart(runAfter, &reason))
        return fail(reason);
    return true;
}

bool Registry::KeyExists(RegRoot root, std::string_view path) const {
    bool found = false;
    Read([&](const RegTransaction& t) { found = t.KeyExists(root, path); });
    return found;
}

bool Registry::CreateKey(RegRoot root, std::string_view path) {
    return Update([&](RegTransaction& t) {
        t.CreateKey(root, path);
        return true;
    });
}

RegStatus Registry::DeleteKey(RegRoot root, std::string_view path) {
    // Refused before Update, so neither the folder nor the lock is touched for a path that names a
    // root.
    if (SplitKeyPath(path).empty())
        return RegStatus::InvalidArgument;
    bool found = false;
    bool ok = Update([&](RegTransaction& t) {
        found = t.DeleteKey(root, path);
        return found;
    });
    if (!found)
        return RegStatus::NotFound;
    return ok ? RegStatus::Ok : RegStatus::IoError;
}

std::optional<RegValue> Registry::GetValue(RegRoot root, std::string_view path, std::string_view name) const {
    std::optional<RegValue> v;
    Read([&](const RegTransaction& t) { v = t.GetValue(root, path, name); });
    return v;
}

RegStatus Registry::ReadValue(RegRoot root, std::string_view path, std::string_view name, void* buffer,
                              uint32_t& size, RegType* type) const {
    std::optional<RegValue> v;
    // The result of Read is checked here, which lets a caller tell a store that cannot be read
    // from a value that is missing; GetValue answers nullopt for both.
    if (!Read([&](const RegTransaction& t) { v = t.GetValue(root, path, name); }))
        return RegStatus::IoError;
    if (!v)
        return RegStatus::NotFound;
    // Set before the size checks, so that a caller who only asks for the size, or whose buffer is
    // too small, learns the type as well.
    if (type)
        *type = v->type;
    uint32_t needed = static_cast<uint32_t>(v->data.size());
    if (buffer == nullptr) {
        size = needed;
        return RegStatus::Ok;
    }
    if (size < needed) {
        size = needed;
        return RegStatus::MoreData;
    }
    // An empty value may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (needed)
        std::memcpy(buffer, v->data.data(), needed);
    size = needed;
    return RegStatus::Ok;
}

bool Registry::SetValue(RegRoot root, std::string_view path, std::string_view name, const RegValue& value) {
    return Update([&](RegTransaction& t) {
        // The value is copied into the transaction, so the caller's object stays as it is.
        // Returning true without a condition means that writing equal data still goes through the
        // whole update.
        t.SetValue(root, path, name, value);
        return true;
    });
}

RegStatus Registry::DeleteValue(RegRoot root, std::string_view path, std::string_view name) {
    bool found = false;
    bool ok = Update([&](RegTransaction& t) {
        found = t.DeleteValue(root, path, name);
        return found;
    });
    if (!found)
        return RegStatus::NotFound;
    return ok ? RegStatus::Ok : RegStatus::IoError;
}

std::optional<std::vector<std::string>> Registry::ListSubkeys(RegRoot root, std::string_view path) const {
    std::optional<std::vector<std::string>> out;
    Read([&](const RegTransaction& t) { out = t.ListSubkeys(root, path); });
    return out;
}

// The outer optional stays empty when the key is missing or the store cannot be read; a key
// without values gives an empty list instead. The default value, if set, is listed as an empty
// name, and comes first because the empty string sorts before all others.
std::optional<std::vector<std::string>> Registry::ListValues(RegRoot root, std::string_view path) const {
    std::optional<std::vector<std::string>> out;
    Read([&](const RegTransaction& t) { out = t.ListValues(root, path); });
    return out;
}

}  // namespace zeva::platform
