// The program's own set of desktop services on a real X display: nothing left at its blank
// default, the certificate dialog behind "查看证书", the save dialog's questions and Qt's own
// texts in Chinese.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Util.h"
#include "platform/certview/CertDialog.h"
#if ZEVA_WEB_VIEW
#include "platform/webview/WebEngineModule.h"
#endif
#include "shell/desktop/DesktopServices.h"
#include "tests/desktop/VirtualDisplay.h"
#include "tests/ukey/UKeyFixture.h"

namespace zeva::test {
namespace {

using Strings = std::vector<std::string>;
using zeva::platform::PumpUntil;

// Whether the page-view module is mapped in this process, as the system sees it.
bool PageViewModuleMapped() {
    return ReadFile("/proc/self/maps").find("libzeva_webview") != std::string::npos;
}

std::string S(const QString& s) {
    return s.toUtf8().toStdString();
}

// Watches for the program's modal windows while it runs its own loops: each new one is handed to
// `act` once, which reads it and closes it.
class ModalWatcher {
public:
    explicit ModalWatcher(std::function<void(QWidget*)> act) : act_(std::move(act)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            // A window that went may leave its address to the next one: the guard tells them apart.
            if (!w || !w->isVisible() || last_ == w)
                return;
            last_ = w;
            ++count_;
            // Out of the poll: a modal loop that `act` starts must see the poll again.
            QTimer::singleShot(0, w, [this, w] { act_(w); });
        });
        poll_.start(50);
    }
    size_t Count() const { return count_; }

private:
    std::function<void(QWidget*)> act_;
    QPointer<QWidget> last_;
    size_t count_ = 0;
    QTimer poll_;
};

// The texts of a dialog's buttons, without their keyboard marks ("是(&Y)" reads "是").
Strings ButtonTexts(QWidget* w) {
    Strings texts;
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
        if (!b->isVisible() || !qobject_cast<QDialogButtonBox*>(b->parentWidget()))
            continue;
        QString t = b->text();
        t.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
        texts.push_back(S(t));
    }
    return texts;
}

void PressIn(QWidget* dialog, QDialogButtonBox::StandardButton which) {
    for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>())
        if (QAbstractButton* b = box->button(which)) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no such button";
}

class RealServices : public UKeyTest {
protected:
    void SetUp() override {
        UKeyTest::SetUp();
        InstallDesktopServices();
    }
    void TearDown() override {
        zp::SetCertificateDialogService(nullptr);
        UKeyTest::TearDown();
    }
    // A plugged token with its store certificates, on the screen.
    void ShowToken() {
        MakeToken("alice");
        OpenPage();
        Insert();
        host->show();
        ASSERT_TRUE(PumpUntil([this] { return host->isVisible(); }, 3000));
        view = CUKeyModel::GetInstance()->GetView();
        ASSERT_EQ(view.SignStoreCerts.size(), 1u);
        ASSERT_FALSE(view.info.EncCert.empty());
    }
    // Presses a button of the page with the real pointer.
    void Press(const char* button) {
        QWidget* w = Control<dui::CButtonUI>(button)->Widget();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(PumpUntil([w] { return w->isVisible(); }, 2000)) << button;
        MovePointer(w->mapToGlobal(w->rect().center()));
        ClickButton(1);
    }
    // Opens a list's tab, selects its first row and presses a button below it.
    void SelectAndPress(const char* tab, const char* list, const char* button) {
        Press(tab);
        ASSERT_TRUE(Control<dui::CListUI>(list)->SelectItem(0));
        Press(button);
    }

    UKeyView view;
};

TEST_F(RealServices, TheProgramsSetUpLeavesNoServiceAtItsBlankDefault) {
    zp::SetCertificateDialogService(nullptr);
    zp::dui::SetWebBrowserBackendFactory({});
    EXPECT_FALSE(BlankDesktopServices().empty()) << "the check sees nothing";

#if ZEVA_WEB_VIEW
    zp::PrepareWebEngineModule();
#endif
    InstallDesktopServices();
#if ZEVA_WEB_VIEW
    EXPECT_EQ(BlankDesktopServices(), Strings{});
    // The engine is loaded with the first page view, not before; the diagnosis' browser row then
    // reads the engine the pages use.
    EXPECT_FALSE(PageViewModuleMapped());
    std::string browser;
    CUtil::GetIEVersion(browser);
    EXPECT_EQ(browser.find("Chromium"), std::string::npos) << browser;
    // (Loaded as the first view loads it; a view would also start the engine, which a test
    // process that never ends its application object cannot stop cleanly.)
    ASSERT_TRUE(zp::LoadWebEngineModule());
    EXPECT_TRUE(PageViewModuleMapped());
    CUtil::GetIEVersion(browser);
    EXPECT_EQ(browser.rfind("Chromium ", 0), 0u) << browser;
    EXPECT_NE(browser.find(" (Qt WebEngine 6."), std::string::npos) << browser;
#else
    // Chromium does not run under the sanitizers: the page view is the one left out there.
    EXPECT_EQ(BlankDesktopServices(), Strings{"page view"});
#endif
    zp::dui::SetWebBrowserBackendFactory({});
}

TEST_F(RealServices, ViewOnEitherListOpensTheCertificateDialogOfThatCertificate) {
    ShowToken();
    struct Shown {
        std::string title;
        Strings labels;
        QWidget* owner = nullptr;
        QPoint centre;
    };
    std::vector<Shown> shown;
    ModalWatcher watcher([&shown](QWidget* w) {
        Shown s{S(w->windowTitle()), {}, w->parentWidget(), w->geometry().center()};
        for (QLabel* l : w->findChildren<QLabel*>())
            if (l->isVisible())
                s.labels.push_back(S(l->text()));
        shown.push_back(s);
        PressIn(w, QDialogButtonBox::Ok);
    });
    // What the dialog's general tab shows of a certificate.
    auto facts = [](const std::string& der) {
        Strings values;
        for (const auto& [label, value] : zp::DescribeCertificate(der).value_or(zp::CertificateRows{}))
            if (label == "颁发给" || label == "颁发者" || label == "有效期从" || label == "到")
                values.push_back(value);
        return values;
    };
    auto holds = [](const Strings& labels, const Strings& values) {
        for (const std::string& v : values)
            if (std::find(labels.begin(), labels.end(), v) == labels.end())
                return false;
        return !values.empty();
    };

    SelectAndPress("btn_ukey_sign", "ls_sign_detail", "btn_sign_detail");
    ASSERT_TRUE(PumpUntil([&] { return shown.size() == 1; }, 5000)) << "no dialog from the signing list";
    SelectAndPress("btn_ukey_exchange", "ls_encrypt_detail", "btn_encrypt_detail");
    ASSERT_TRUE(PumpUntil([&] { return shown.size() == 2; }, 5000)) << "no dialog from the encryption list";

    EXPECT_EQ(shown[0].title, "证书");
    // The window of the button is the dialog's owner, and the dialog sits on its centre.
    for (const Shown& s : shown) {
        EXPECT_EQ(s.owner, host->window());
        EXPECT_LE((s.centre - host->window()->geometry().center()).manhattanLength(), 2)
            << s.centre.x() << "," << s.centre.y();
    }
    EXPECT_TRUE(holds(shown[0].labels, facts(view.SignStoreCerts[0])));
    EXPECT_TRUE(holds(shown[1].labels, facts(view.info.EncCert)));
    // Closed, the page goes on: its detail text follows a new selection.
    EXPECT_FALSE(QApplication::activeModalWidget());
    EXPECT_TRUE(host->isVisible());
    Press("btn_ukey_sign");
    ASSERT_TRUE(Control<dui::CListUI>("ls_sign_detail")->SelectItem(1));
    EXPECT_EQ(Dlg().SelectedList(), 0);
}

TEST_F(RealServices, QtsOwnButtonsAndTheSaveDialogReadChinese) {
    struct Case {
        zp::UINT type;
        Strings buttons;
    };
    for (const Case& c : {Case{zp::MB_OK, {"确定"}}, Case{zp::MB_OKCANCEL, {"确定", "取消"}},
                          Case{zp::MB_YESNO, {"是", "否"}}}) {
        Strings seen;
        ModalWatcher watcher([&seen](QWidget* w) {
            seen = ButtonTexts(w);
            qobject_cast<QDialog*>(w)->reject();
        });
        zp::MessageBox(0, "问", "标题", c.type);
        std::sort(seen.begin(), seen.end());
        Strings expected = c.buttons;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected) << c.type;
    }

    Strings buttons;
    ModalWatcher watcher([&buttons](QWidget* w) {
        buttons = ButtonTexts(w);
        qobject_cast<QDialog*>(w)->reject();
    });
    EXPECT_EQ(zp::FileDialogs().SaveFileName(0, "证书文件 (*.cer)|*.cer"), std::nullopt);
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (Strings{"保存", "取消"}));
}

// Types a name into the save dialog and presses its save button, as a user does.
void SaveAs(QWidget* w, const std::string& path) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr) << w->metaObject()->className();
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(path));
    PressIn(dialog, QDialogButtonBox::Save);
}

TEST_F(RealServices, ExportOverAFileAsksOneChineseQuestionAndAMissingFolderIsRefused) {
    ShowToken();
    const fs::path dir = folders.root() / "export";
    WriteFile(dir / "old.cer", "old bytes");

    // An existing file: the save dialog takes it, the program asks once, "否" keeps the file.
    std::vector<std::string> questions;
    int step = 0;
    {
        ModalWatcher watcher([&](QWidget* w) {
            if (step++ == 0) {
                SaveAs(w, (dir / "old.cer").string());
                return;
            }
            auto* box = qobject_cast<QMessageBox*>(w);
            questions.push_back(box ? S(box->text()) : S(w->metaObject()->className()));
            if (box)
                PressIn(box, QDialogButtonBox::No);
        });
        SelectAndPress("btn_ukey_sign", "ls_sign_detail", "btn_sign_export");
        ASSERT_TRUE(PumpUntil([&] { return !questions.empty(); }, 5000)) << "no question";
        Settle(300);
    }
    EXPECT_EQ(questions, Strings{"old.cer 已存在。\n要替换它吗？"});
    EXPECT_EQ(ReadFile(dir / "old.cer"), "old bytes");

    // A folder that does not exist: the dialog refuses the name (a message, and the dialog again);
    // left, nothing is written.
    Strings texts;
    bool stayed = false, left = false;
    int shown = 0;
    {
        ModalWatcher watcher([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                texts.push_back(S(box->text()));
                box->accept();
                return;
            }
            QPointer<QFileDialog> dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_TRUE(dialog);
            if (++shown > 1) {  // back after the message: the user leaves
                dialog->reject();
                left = true;
                return;
            }
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setFocus();
            name->setText(QString::fromStdString((dir / "missing" / "new.cer").string()));
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(name, &press);
            QApplication::sendEvent(name, &release);
            QTimer::singleShot(500, [&, dialog] {
                if (dialog && dialog->isVisible() && shown == 1) {  // never closed
                    stayed = true;
                    dialog->reject();
                    left = true;
                }
            });
        });
        SelectAndPress("btn_ukey_sign", "ls_sign_detail", "btn_sign_export");
        ASSERT_TRUE(PumpUntil([&] { return left; }, 5000));
        ASSERT_TRUE(PumpUntil([] { return !QApplication::activeModalWidget(); }, 5000));
        Settle(300);
    }
    EXPECT_TRUE(stayed || (shown == 2 && texts.size() == 1)) << "the dialog took the name";
    for (const std::string& text : texts) {
        EXPECT_NE(text.find((dir / "missing").string()), std::string::npos) << text;
        EXPECT_EQ(text.find("Directory"), std::string::npos) << "not in Chinese: " << text;
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace zeva::test
