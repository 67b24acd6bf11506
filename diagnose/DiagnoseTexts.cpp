/*
 * Chooses between configured and built-in wording, and puts the day count into a text.
 */
#include "diagnose/DiagnoseTexts.h"

#include "foundation/AppSettings.h"

std::string Label(const CAppSettings* settings, const LabelText& text) {
    if (settings && text.key) {
        std::string configured = settings->GetString(text.key);
        if (!configured.empty())
            return configured;
    }
    return text.builtIn;
}

std::string FillDays(const std::string& text, int days) {
    std::string out = text;
    size_t at = out.find("%d");
    // With 5 days, "还剩%d天" becomes "还剩5天"; a text without the mark stays unchanged.
    if (at != std::string::npos)
        out.replace(at, 2, std::to_string(days));
    return out;
}
