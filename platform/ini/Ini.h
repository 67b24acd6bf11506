// Profile (ini) files, read and written by the rules of Windows profile files.
//
//  - Section and key names are matched without regard to (ASCII) case, after trimming blanks.
//  - Values are trimmed; one pair of enclosing quotes ("..." or '...') is removed on a value read.
//  - Of two sections (or two keys in a section) with one name, the first wins.
//  - Lines beginning with ';' are comments.
//  - A missing file, section or key gives the caller's default.
// Texts are UTF-8. A file that is not valid UTF-8 is taken as GBK and converted when read; a write
// into such a file writes GBK.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeva::platform {

class IniFile {
public:
    IniFile() = default;  // an empty file

    // Reads and parses a file; nullopt when it is missing or cannot be used: no regular file, larger
    // than any settings file (1 MiB) or unreadable. Such a file is told once in the log
    // (ReportIgnoredFile) and left as it is.
    [[nodiscard]] static std::optional<IniFile> Load(const std::filesystem::path& file);
    // Parses the bytes of a file.
    static IniFile Parse(std::string_view bytes);

    // The value of a key, or nullopt when the section or the key is absent.
    [[nodiscard]] std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    std::string GetString(std::string_view section, std::string_view key, std::string_view def) const;
    // As Windows reads an integer: an absent or empty value gives the default; otherwise leading
    // blanks, an optional sign, an optional "0x", "0o" or "0b" base prefix and the digits up to the
    // first other character (none: 0), wrapping on overflow.
    int GetInt(std::string_view section, std::string_view key, int def) const;
    // The lines of a section in file order, as "key=value" (or the bare text of a line that holds
    // no "="); empty lines and comments are left out, values keep their quotes.
    std::vector<std::string> GetSection(std::string_view section) const;

private:
    struct Line {
        std::string key;                   // trimmed
        std::optional<std::string> value;  // trimmed; none when the line holds no "="
    };
    struct Section {
        std::string name;
        std::vector<Line> lines;
    };
    const Section* FindSection(std::string_view name) const;

    std::vector<Section> sections_;
};

// The native path of a settings file the program names by a path text (NativePath). A text that
// leads out of its folder (a link to a device, to a file elsewhere) names no file the program
// reads: it is told once in the log as ignored ("<file> ignored: <why><tail>", the file named as
// the text is written) and gives nullopt.
[[nodiscard]] std::optional<std::filesystem::path> SettingsFilePath(std::string_view text,
                                                                    std::string_view tail = "");

// Sets a key's value in a file, keeping every other line as it is: the first line of the key in
// the first section of the name is replaced; a new key goes after the last line of the section; a
// new section is appended at the end; a missing file is created. The file is replaced atomically
// (a temporary file in the same folder, then rename). False when the file cannot be read or
// written, or a name cannot be written exactly as given (blanks at its ends, control characters,
// a "]" in a section or a "=" in a key); the file is then unchanged.
[[nodiscard]] bool WriteIniString(const std::filesystem::path& file, std::string_view section,
                                  std::string_view key, std::string_view value);

}  // namespace zeva::platform
