#include "ui/kit/paint/focus_ring.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace pelican {
namespace {

// A focusable face that remembers what its last paint showed.
class RingFace final : public QWidget {
public:
    RingFace()
    {
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(60, 30);
    }
    bool paintedRing = false;

protected:
    void paintEvent(QPaintEvent*) override { paintedRing = focusRingShown(this); }
};

struct RingWindow {
    QWidget window;
    RingFace* first = new RingFace;
    RingFace* second = new RingFace;
    RingWindow()
    {
        auto* row = new QHBoxLayout(&window);
        row->addWidget(first);
        row->addWidget(second);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        // The watch lives as long as the program: a press by an earlier test would leave it
        // following the pointer, so each window starts as after a key, like a program before
        // any input.
        QTest::keyClick(&window, Qt::Key_Down);
    }
    void settle() { QApplication::processEvents(); }
};

TEST(FocusRingTest, APressHidesTheRingAndTheKeyboardBringsItBack)
{
    RingWindow w;
    // Nothing pressed yet: focus the program sets shows, as it did before any input.
    w.first->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(focusRingShown(w.first));
    EXPECT_FALSE(focusRingShown(w.second));

    QTest::mouseClick(w.second, Qt::LeftButton);
    ASSERT_TRUE(w.second->hasFocus());
    EXPECT_FALSE(focusRingShown(w.second));
    // Focus the program moves after a press follows the pointer.
    w.first->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(focusRingShown(w.first));

    // Shortcuts and modifiers alone (copy after selecting with the mouse) leave it hidden.
    QTest::keyClick(w.first, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(w.first, Qt::Key_Shift);
    EXPECT_FALSE(focusRingShown(w.first));

    // Tab moves the focus with its ring; so does the program's focus after a key.
    QTest::keyClick(&w.window, Qt::Key_Tab);
    ASSERT_TRUE(w.second->hasFocus());
    EXPECT_TRUE(focusRingShown(w.second));
    w.first->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(focusRingShown(w.first));

    // A popup closing or a press gives the focus back without one.
    w.second->setFocus(Qt::PopupFocusReason);
    EXPECT_FALSE(focusRingShown(w.second));
}

TEST(FocusRingTest, AKeyOnTheFocusedWidgetRepaintsItWithItsRing)
{
    RingWindow w;
    QTest::mouseClick(w.second, Qt::LeftButton);
    QTest::mouseClick(w.first, Qt::LeftButton);
    w.settle();
    ASSERT_TRUE(w.first->hasFocus());
    EXPECT_FALSE(w.first->paintedRing);

    QTest::keyClick(w.first, Qt::Key_Right);
    w.settle();
    EXPECT_TRUE(w.first->paintedRing);

    // A press on the widget that already holds the focus moves nothing: the ring stays until
    // the focus moves.
    QTest::mouseClick(w.first, Qt::LeftButton);
    w.settle();
    EXPECT_TRUE(w.first->paintedRing);
    QTest::mouseClick(w.second, Qt::LeftButton);
    w.settle();
    EXPECT_FALSE(focusRingShown(w.second));
    EXPECT_FALSE(focusRingShown(w.first));
}

// A style sheet's `:focus` cannot tell a press from a key; its buttons select the property.
TEST(FocusRingTest, AStyledButtonCarriesTheRingAsAProperty)
{
    QWidget window;
    window.setStyleSheet(u"QPushButton[focusRing=\"true\"] { border: 2px solid red; }"_qs);
    auto* row = new QHBoxLayout(&window);
    auto* pressed = new QPushButton(u"按下"_qs);
    auto* other = new QPushButton(u"其他"_qs);
    row->addWidget(pressed);
    row->addWidget(other);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto ring = [](const QWidget* w) { return w->property("focusRing").toBool(); };

    // Activating the window may have focused the first with a ring; a press elsewhere first.
    QTest::mouseClick(other, Qt::LeftButton);
    QTest::mouseClick(pressed, Qt::LeftButton);
    ASSERT_TRUE(pressed->hasFocus());
    EXPECT_FALSE(ring(pressed));
    QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_TRUE(other->hasFocus());
    EXPECT_TRUE(ring(other));
    EXPECT_FALSE(ring(pressed)) << "the ring leaves with the focus";
    QTest::mouseClick(pressed, Qt::LeftButton);
    EXPECT_FALSE(ring(other));
    EXPECT_FALSE(ring(pressed));
}

} // namespace
} // namespace pelican
