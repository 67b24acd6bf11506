// Makes software tokens: a token folder (see SoftToken.h) with a signing and an encryption
// certificate, each with its key pair, issued by a throw-away authority key; and plugs or pulls
// them (the token's USB entry under the sysfs root and the token folder's "absent" mark).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace softtoken {

struct TokenSpec {
    std::string family = "SKF";  // SKF, CSP or HNXA
    std::string name;            // folder name, also the SKF and HNXA device name
    std::string holder = "Test User";
    std::string issuer = "ZEVA";  // common name of the issuing authority
    std::string alg = "rsa";      // "rsa" (2048 bits, SHA-256) or "sm2" (SM3)
    int validFromDays = -1;       // not-before, in days from now
    int validDays = 365;          // not-after, in days from now
    std::string pin = "12345678";
    uint32_t maxRetry = 10;
    std::string serial;  // default: "ZV" followed by the name
    uint32_t productCode = 0;
    std::string vid;  // default per family
    std::string pid;
    // The CSP name the "HNXA_" library registers under; default: the shipped catalogue's name for
    // that family ("Excelsecu CSP for BEXTRO V1.0").
    std::string csp;
};

// The family's default USB identifiers: SKF 5448:0004, CSP 1d99:0001, HNXA 2012:0001.
void DefaultIds(const std::string& family, std::string& vid, std::string& pid);

// Creates the token folder (replacing one of the same name). Returns "" or an error text.
std::string MakeToken(const TokenSpec& spec);

// Plugs the token in (sysfs entry <sysfs>/bus/usb/devices/<family>-<name>/ with idVendor,
// idProduct and serial; the "absent" mark removed) or pulls it out (entry removed, mark set).
std::string PlugToken(const std::string& family, const std::string& name);
std::string UnplugToken(const std::string& family, const std::string& name);

// The token's folder, and its sysfs entry.
std::filesystem::path TokenFolder(const std::string& family, const std::string& name);
std::filesystem::path SysfsEntry(const std::string& family, const std::string& name);

}  // namespace softtoken
