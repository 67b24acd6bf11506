#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "platform/window/Services.h"

namespace zeva::platform {

bool LoadChineseQtTexts() {
    auto* app = QCoreApplication::instance();
    if (!app)
        return false;
    // Once per application object: its children go with it.
    if (app->findChild<QTranslator*>(QStringLiteral("zeva-qt-zh_CN")))
        return true;
    auto* translator = new QTranslator(app);
    translator->setObjectName(QStringLiteral("zeva-qt-zh_CN"));
    // "qt_zh_CN" gathers the base, the multimedia and the other modules' catalogues.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"),
                          QStringLiteral("_"), folder) &&
        !translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

}  // namespace zeva::platform
