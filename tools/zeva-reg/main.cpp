// zeva-reg: imports a ".reg" script into the program's registry, queries values, lists keys.
//
//   zeva-reg import <file.reg>           the file may be a Windows-form path text
//   zeva-reg query <ROOT\key> [<name>]   one value, or every value of the key ("@" = default)
//   zeva-reg list <ROOT\key>             subkeys and values of the key
//
// ROOT is HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT or HKLM, HKCU, HKCR. The
// registry is the one under ZEVA_SYSTEM_ROOT. The exit code is 0 on success, 1 when a key or
// value is missing or an import fails, 2 on a usage error.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/paths/Paths.h"
#include "platform/registry/RegImport.h"
#include "platform/registry/Registry.h"

using namespace zeva::platform;

namespace {

// The command line is turned into one registry operation, and the outcome into an exit code. An
// import hands the resolved file to ImportRegFile; the other two commands first go through
// SplitKey for a root and a path, then do their lookups and printing inside a single Read
// callback, so one transaction serves the whole answer. PrintValue formats each value line with
// the type name and DataText. The callbacks report success through a captured exit code, which is
// cleared as their last step.
const char* TypeName(RegType t) {
    switch (t) {
        case RegType::None:
            return "REG_NONE";
        case RegType::String:
            return "REG_SZ";
        case RegType::ExpandString:
            return "REG_EXPAND_SZ";
        case RegType::Binary:
            return "REG_BINARY";
        case RegType::Dword:
            return "REG_DWORD";
        case RegType::MultiString:
            return "REG_MULTI_SZ";
        case RegType::Qword:
            return "REG_QWORD";
    }
    // Reached only by a number that matches none of the listed enumerators.
    return "REG_UNKNOWN";
}

// Strings come back as stored and numbers as unpadded hexadecimal, so a Dword of 16 gives "0x10".
// Types without a case of their own are dumped byte by byte.
std::string DataText(const RegValue& v) {
    char buf[32];
    switch (v.type) {
        case RegType::String:
        case RegType::ExpandString:
            return v.AsString();
        case RegType::MultiString: {
            std::string out;
            // The separator is a visible backslash and zero, not a NUL character: "a" and "b" give
            // a\0b.
            for (const auto& s : v.AsMultiString())
                out += (out.empty() ? "" : "\\0") + s;
            return out;
        }
        case RegType::Dword:
            if (auto d = v.AsDword()) {
                std::snprintf(buf, sizeof buf, "0x%x", *d);
                return buf;
            }
            // Data that does not convert to a number leaves the switch and is shown as raw bytes
            // below.
            break;
        case RegType::Qword:
            if (auto q = v.AsQword()) {
                std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(*q));
                return buf;
            }
            break;
        default:
            break;
    }
    std::string out;
    for (uint8_t b : v.data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

// For "HKLM\Software\A" the root is parsed from "HKLM" and path becomes "Software\A". A root
// alone, with or without a trailing backslash, gives an empty path. On failure neither output is
// touched.
bool SplitKey(std::string_view text, RegRoot& root, std::string& path) {
    size_t slash = text.find('\\');
    auto r = ParseRegRoot(text.substr(0, slash));
    if (!r)
        return false;
    root = *r;
    // Without the npos test, npos + 1 would wrap to 0 and the root's name would be copied as the
    // path.
    path = slash == std::string_view::npos ? std::string() : std::string(text.substr(slash + 1));
    return true;
}

void PrintValue(const std::string& name, const RegValue& v) {
    std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : name.c_str(), TypeName(v.type),
                DataText(v).c_str());
}

int Usage() {
    std::fprintf(stderr,
                 "usage: zeva-reg import <file.reg>\n"
                 "       zeva-reg query <ROOT\\key> [<name>|@]\n"
                 "       zeva-reg list <ROOT\\key>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return Usage();
    const std::string cmd = argv[1];
    Registry reg;

    // This comes before SplitKey because the argument here is a file, not a key.
    if (EqualsNoCase(cmd, "import") && argc == 3) {
        auto file = NativePath(argv[2]);
        if (!file) {
            std::fprintf(stderr, "zeva-reg: bad path: %s\n", argv[2]);
            return 1;
        }
        auto result = ImportRegFile(reg, *file);
        if (!result.ok) {
            std::fprintf(stderr, "zeva-reg: %s\n", result.error.c_str());
            return 1;
        }
        return 0;
    }

    RegRoot root;
    std::string path;
    if (!SplitKey(argv[2], root, path))
        return Usage();

    if (EqualsNoCase(cmd, "query") && (argc == 3 || argc == 4)) {
        // A return inside the callback leaves only the callback, so every early exit keeps this 1
        // and ends in "not found".
        int rc = 1;
        reg.Read([&](const RegTransaction& t) {
            // The list is needed even for one value: it shows whether the key can be read and
            // supplies the stored spelling of the name.
            auto names = t.ListValues(root, path);
            if (!names)
                return;
            std::printf("%s%s%s\n", std::string(RegRootName(root)).c_str(), path.empty() ? "" : "\\",
                        path.c_str());
            if (argc == 4) {
                // The default value has an empty name, which PrintValue shows as "(Default)".
                std::string name = argv[3] == std::string("@") ? std::string() : std::string(argv[3]);
                auto v = t.GetValue(root, path, name);
                if (!v)
                    return;
                for (const auto& n : *names)
                    if (EqualsNoCase(n, name))
                        name = n;  // as it is stored
                PrintValue(name, *v);
            } else {
                // The result is dereferenced untested, relying on the names coming from this same
                // transaction.
                for (const auto& n : *names)
                    PrintValue(n, *t.GetValue(root, path, n));
            }
            rc = 0;
        });
        if (rc)
            std::fprintf(stderr, "zeva-reg: not found\n");
        return rc;
    }

    if (EqualsNoCase(cmd, "list") && argc == 3) {
        int rc = 1;
        reg.Read([&](const RegTransaction& t) {
            auto keys = t.ListSubkeys(root, path);
            auto values = t.ListValues(root, path);
            if (!keys || !values)
                return;
            // Subkeys end in a backslash and start at the margin, which sets them apart from the
            // indented values.
            for (const auto& k : *keys)
                std::printf("%s\\\n", k.c_str());
            for (const auto& n : *values)
                PrintValue(n, *t.GetValue(root, path, n));
            rc = 0;
        });
        if (rc)
            std::fprintf(stderr, "zeva-reg: not found\n");
        return rc;
    }
    // Unknown commands and wrong argument counts end here once their second argument has parsed as
    // a key.
    return Usage();
}
