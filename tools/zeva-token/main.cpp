// zeva-token: makes software tokens and plugs them in or pulls them out.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "softtoken/common/SoftToken.h"
#include "softtoken/common/TokenMaker.h"

namespace {

// Arguments are matched to a subcommand by name and count, and the work is passed to the softtoken
// library. Creating goes through Create, which gathers the options into a TokenSpec before
// anything is made; plugging and unplugging are single library calls. These calls answer with an
// error text, where an empty one means success. Usage errors exit with 2 and library errors with
// 1.
int Usage() {
    std::fprintf(stderr,
                 "usage:\n"
                 "  zeva-token create <SKF|CSP|HNXA> <name> [options]\n"
                 "      --holder TEXT   certificate holder (default \"Test User\")\n"
                 "      --issuer TEXT   issuing authority (default \"ZEVA\")\n"
                 "      --alg rsa|sm2   key pairs and signatures (default rsa)\n"
                 "      --from DAYS     validity start, days from now (default -1)\n"
                 "      --days DAYS     validity end, days from now (default 365)\n"
                 "      --pin PIN       user PIN (default 12345678)\n"
                 "      --retries N     PIN tries (default 10)\n"
                 "      --serial TEXT   serial number (default ZV<name>)\n"
                 "      --pcode N       product code (default 0)\n"
                 "      --vid XXXX --pid YYYY   USB identifiers (default per family)\n"
                 "      --csp NAME      CSP name the HNXA library registers under\n"
                 "  zeva-token plug <family> <name>\n"
                 "  zeva-token unplug <family> <name>\n"
                 "  zeva-token list\n"
                 "A new token is unplugged. Tokens live in <system root>/softtoken/<family>/.\n");
    return 2;
}

// Succeeds only if the whole text is a decimal number, so "12x" is refused. The explicit empty
// test is needed because strtol stops at the terminator of an empty text too. The output is
// written even on failure.
bool ToInt(const std::string& text, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0';
}

// Expects the subcommand, family and name in args[0] to args[2], which main checks by size. From
// index 3 on, arguments are read as option and value pairs; a repeated option overwrites the
// earlier one.
int Create(const std::vector<std::string>& args) {
    softtoken::TokenSpec spec;
    spec.family = args[1];
    spec.name = args[2];
    for (size_t i = 3; i < args.size(); i += 2) {
        // An option at the end without its value is a usage error.
        if (i + 1 >= args.size())
            return Usage();
        const std::string& opt = args[i];
        const std::string& val = args[i + 1];
        long n = 0;
        if (opt == "--holder")
            spec.holder = val;
        else if (opt == "--issuer")
            spec.issuer = val;
        else if (opt == "--alg")
            spec.alg = val;
        else if (opt == "--pin")
            spec.pin = val;
        else if (opt == "--serial")
            spec.serial = val;
        else if (opt == "--vid")
            spec.vid = val;
        else if (opt == "--pid")
            spec.pid = val;
        else if (opt == "--csp")
            spec.csp = val;
        else if (opt == "--from" && ToInt(val, n))
            spec.validFromDays = static_cast<int>(n);
        else if (opt == "--days" && ToInt(val, n))
            spec.validDays = static_cast<int>(n);
        else if (opt == "--retries" && ToInt(val, n) && n > 0)
            spec.maxRetry = static_cast<uint32_t>(n);
        else if (opt == "--pcode" && ToInt(val, n))
            spec.productCode = static_cast<uint32_t>(n);
        else
            return Usage();
    }
    // Options that were not given keep the defaults of TokenSpec. Family and algorithm are passed
    // on as typed.
    std::string error = softtoken::MakeToken(spec);
    if (!error.empty()) {
        std::fprintf(stderr, "zeva-token: %s\n", error.c_str());
        return 1;
    }
    // Only the new token's folder goes to standard output, so a script can capture it.
    std::printf("%s\n", softtoken::TokenFolder(spec.family, spec.name).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The program's name is dropped, so args[0] is the subcommand.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage();
    std::string error;
    if (args[0] == "create" && args.size() >= 3) {
        return Create(args);
    } else if (args[0] == "plug" && args.size() == 3) {
        error = softtoken::PlugToken(args[1], args[2]);
    } else if (args[0] == "unplug" && args.size() == 3) {
        error = softtoken::UnplugToken(args[1], args[2]);
    } else if (args[0] == "list" && args.size() == 1) {
        // Lines are grouped by family in this order, each with family, folder name, vid:pid and
        // state. With no tokens nothing is printed and the exit code is still 0.
        for (const char* family : {"SKF", "CSP", "HNXA"}) {
            for (const auto& token : softtoken::ListTokens(family, false)) {
                std::printf("%s %s %s:%s %s\n", family, token.filename().c_str(),
                            softtoken::ReadText(token / "vid").c_str(),
                            softtoken::ReadText(token / "pid").c_str(),
                            softtoken::IsPresent(token) ? "plugged" : "unplugged");
            }
        }
        return 0;
    } else {
        return Usage();
    }
    // Only plug and unplug get this far; the other branches have returned.
    if (!error.empty()) {
        std::fprintf(stderr, "zeva-token: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
