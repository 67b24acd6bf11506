// Importer of ".reg" registry scripts into the Registry.
//
// Accepted files: "REGEDIT4" (text in UTF-8) and "Windows Registry Editor Version 5.00" (UTF-16LE
// with its byte-order mark, or UTF-8 with or without one). Lines:
//   [HKEY_LOCAL_MACHINE\Path\Key]    create the key (and its parents)
//   [-HKEY_CURRENT_USER\Path\Key]    delete the key with everything under it
//   "Name"="text"  @="text"          REG_SZ (\\ and \" are the escapes)
//   "Name"=dword:0000002a            REG_DWORD
//   "Name"=hex:01,02,...             REG_BINARY; hex(2): REG_EXPAND_SZ, hex(7): REG_MULTI_SZ,
//                                    hex(b): REG_QWORD, hex(n): type n
//   "Name"=-                         delete the value
//   ; comment
// A hex list may continue on the next line after a trailing "\". In a version 5 file the bytes of
// hex(2) and hex(7) texts are UTF-16LE and are stored as UTF-8, like every text of the registry.
//
// The whole script is parsed before anything is written, and then applied in one registry
// transaction: a malformed script changes nothing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/registry/Registry.h"

namespace zeva::platform {

struct RegImportResult {
    bool ok = false;
    std::string error;  // what was wrong, with its line number, when !ok
};

RegImportResult ImportRegText(Registry& registry, std::string_view fileBytes);
RegImportResult ImportRegFile(Registry& registry, const std::filesystem::path& file);

}  // namespace zeva::platform
