// Skin files read with the program's own XML document class. InstallSkinReader() makes the
// DirectUI builder use it for every skin.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/dui/UIManager.h"

std::optional<zeva::platform::dui::SkinNode> ReadSkinWithXmlDocument(const std::filesystem::path& file);
void InstallSkinReader();
