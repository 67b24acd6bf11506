// The DirectUI text markup, as text controls with showhtml="true" draw it.
//
//   <f N>...</f>       font N of the window's font list (the skin's <Font> elements, in order)
//   <c #RRGGBB>...</c> colour
//   <b>...</b>, <u>...</u>   bold, underline
//   <i file.png>...</i>      draws that picture of the skin folder before the text; <i> without a
//                            picture (or with an argument that names none) only groups
//   <n>                newline
// Tags that are not closed end with the text; unknown tags and stray closing tags are dropped.
// Everything else is text, shown as it stands (never interpreted as Qt's own rich text).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zeva::platform::dui {

struct MarkupFont {
    std::string family;
    int size = 12;  // pixels
    bool bold = false;
    bool underline = false;
    bool italic = false;
};

// Qt rich text for the markup; pictures are taken only from `imageFolder` (never outside it).
std::string MarkupToHtml(const std::string& markup, const std::vector<MarkupFont>& fonts,
                         const std::filesystem::path& imageFolder);

// The text of the markup without its tags (what a reader of the control sees).
std::string MarkupPlainText(const std::string& markup);

}  // namespace zeva::platform::dui
