// Opens a skin file at a given size and writes a screenshot of it as PNG.
//
//   zeva-skinview <skin file> <width> <height> <out.png>
//
// The skin's own folder is its resource folder; elements the builder does not know (the
// windows' custom controls) are shown as empty containers.
#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/dui/UIManager.h"
#include "platform/window/Message.h"
#include "shell/controls/SkinReader.h"

using namespace zeva::platform;
using namespace zeva::platform::dui;

namespace {

class Placeholders : public IDialogBuilderCallback {
public:
    CControlUI* CreateControl(const std::string&) override { return new CContainerUI; }
};

int ToSize(const char* text) {
    try {
        int v = std::stoi(text);
        return v > 0 && v <= 8192 ? v : -1;
    } catch (...) {
        return -1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: zeva-skinview <skin file> <width> <height> <out.png>\n");
        return 2;
    }
    const int width = ToSize(argv[2]);
    const int height = ToSize(argv[3]);
    if (width < 0 || height < 0) {
        std::fprintf(stderr, "zeva-skinview: width and height are 1 to 8192 pixels\n");
        return 2;
    }
    std::filesystem::path skin = std::filesystem::absolute(argv[1]);
    EnsureApplication();
    InstallSkinReader();
    CPaintManagerUI::SetResourcePath(skin.parent_path());

    CPaintManagerUI manager;
    QWidget host;
    host.resize(width, height);
    manager.Init(0, &host);
    Placeholders placeholders;
    CDialogBuilder builder;
    CControlUI* root = builder.Create(skin.filename().string(), nullptr, &placeholders, &manager);
    if (!root) {
        std::fprintf(stderr, "zeva-skinview: %s is not a skin this program can build\n", argv[1]);
        return 1;
    }
    manager.AttachDialog(root);
    host.show();
    PumpUntil([] { return false; }, 200);  // let the layout settle and the pictures load
    if (!host.grab().save(QString::fromLocal8Bit(argv[4]), "PNG")) {
        std::fprintf(stderr, "zeva-skinview: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
