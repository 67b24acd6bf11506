// Painting of the shown windows: nothing is repainted while nothing changes, and a change (a tab,
// a hover) repaints only the control it changes.
#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "ShellFixture.h"
#include "portal/PortalMessages.h"
#include "portal/Workers.h"
#include "shell/MsgWnd.h"
#include "shell/ShellMessages.h"

namespace zeva::test {
namespace {

// Counts the paint events of every widget that belongs to one of the watched windows.
class PaintCounter : public QObject {
public:
    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    void Watch(QWidget* window) { windows_.push_back(window); }
    void Reset() { counts_.clear(); }
    int Of(const QWidget* w) const {
        auto it = counts_.find(w);
        return it == counts_.end() ? 0 : it->second;
    }
    int InWindow(const QWidget* window) const {
        int n = 0;
        for (const auto& [w, count] : counts_)
            n += w->window() == window ? count : 0;
        return n;
    }
    int Total() const {
        int n = 0;
        for (const auto& entry : counts_)
            n += entry.second;
        return n;
    }
    std::string Describe() const {
        std::ostringstream out;
        for (const auto& [w, count] : counts_)
            out << w->metaObject()->className() << " at (" << w->x() << "," << w->y() << ") " << w->width()
                << "x" << w->height() << ": " << count << " paints\n";
        return out.str();
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            if (std::find(windows_.begin(), windows_.end(), w->window()) != windows_.end())
                ++counts_[w];
        }
        return false;
    }

private:
    std::vector<QWidget*> windows_;
    std::map<const QWidget*, int> counts_;
};

void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}

void SendMove(QWidget* w, QPoint local) {
    QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(w->mapToGlobal(local)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
}

class Painting : public ShellTest {
protected:
    // The main window and a notice pop-up, both shown, connected to the platform server.
    void OpenBoth() {
        Open();
        ASSERT_TRUE(WaitForStartUp());
        HWND hwnd = dlg->GetSafeHwnd();
        std::thread poll([hwnd] {
            auto* info = new EventMsgInfo{};
            std::strncpy(info->title, "平台通知", sizeof info->title - 1);
            std::strncpy(info->content, "证书服务运行正常。", sizeof info->content - 1);
            SendMessage(hwnd, WM_PLATFORM_EVENT_MSG, 0, reinterpret_cast<LPARAM>(info));
        });
        bool shown = PumpUntil([&] { return ShownNotice() != nullptr; }, 3000);
        poll.join();
        ASSERT_TRUE(shown);
        counter.Watch(dlg->Widget());
        counter.Watch(ShownNotice());
    }
    PaintCounter counter;
};

TEST_F(Painting, ShownWindowsAreNotRepaintedWhileNothingChanges) {
    OpenBoth();
    // Paints do reach the windows here: a requested repaint of each is seen.
    dlg->Widget()->update();
    ShownNotice()->update();
    ASSERT_TRUE(
        PumpUntil([&] { return counter.Of(dlg->Widget()) > 0 && counter.Of(ShownNotice()) > 0; }, 3000));
    PumpFor(300);

    counter.Reset();
    PumpFor(2000);
    EXPECT_EQ(counter.Total(), 0) << counter.Describe();
}

TEST_F(Painting, ATabSwitchOrAHoverRepaintsOnlyWhatItChanges) {
    OpenBoth();
    PumpFor(300);

    counter.Reset();
    SendMessage(dlg->GetSafeHwnd(), WM_COMMAND, IDC_TAB_CHECK, 0);
    PumpFor(300);
    EXPECT_GT(counter.Of(dlg->TabButton(0).Widget()), 0);  // no longer selected
    EXPECT_GT(counter.Of(dlg->TabButton(1).Widget()), 0);  // selected now
    // The tab row and the page area change; the title buttons, the status line and the notice
    // stay as they are.
    for (UINT command : {IDC_BTN_MENU, IDC_BTN_MIN, IDC_BTN_CLOSE, IDC_BTN_REFRESH})
        EXPECT_EQ(counter.Of(Child(command)), 0) << command;
    EXPECT_EQ(counter.Of(Child(IDC_STATUS)), 0);
    EXPECT_EQ(counter.InWindow(ShownNotice()), 0) << counter.Describe();

    // The close button under the cursor shows its hover picture, and its normal one once the
    // cursor has left; nothing else is painted for it.
    // What the button shows is read from the window's last painted pixels, which paints nothing.
    QWidget* button = Child(IDC_BTN_CLOSE);
    ASSERT_NE(button, nullptr);
    auto shown = [button] {
        const QPoint at = button->mapTo(button->window(), QPoint(0, 0));
        return button->screen()
            ->grabWindow(button->window()->winId(), at.x(), at.y(), button->width(), button->height())
            .toImage();
    };
    const QImage normal = shown();
    ASSERT_FALSE(normal.isNull());
    counter.Reset();
    QPoint centre = button->mapToGlobal(QPoint(button->width() / 2, button->height() / 2));
    desktop.cursor = Point{centre.x(), centre.y()};
    SendMove(button, QPoint(button->width() / 2, button->height() / 2));
    EXPECT_TRUE(PumpUntil([&] { return counter.Of(button) > 0; }, 2000));
    EXPECT_NE(shown(), normal) << "no hover picture";
    desktop.cursor = Point{centre.x(), centre.y() + 200};
    EXPECT_TRUE(PumpUntil([&] { return shown() == normal; }, 2000)) << "the hover picture stays";
    PumpFor(300);
    EXPECT_GE(counter.Of(button), 2);
    EXPECT_EQ(counter.Total(), counter.Of(button)) << counter.Describe();
    EXPECT_EQ(shown(), normal);
}

}  // namespace
}  // namespace zeva::test
