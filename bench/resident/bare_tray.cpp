// Reference for the resident benchmark: a bare Qt 6 program with a window and a tray icon and
// nothing else. "hidden" leaves the window unshown, as the program's start with the session does.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(900, 600);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkBlue);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    if (!(argc > 1 && std::strcmp(argv[1], "hidden") == 0))
        window.show();
    return app.exec();
}
