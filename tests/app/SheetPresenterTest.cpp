// The fixed-size sheet: its frame in windows of several sizes, the two-way
// presented flag, and a fresh sheet at every presentation.
#include "app/CatalystHostingSheetPresenter.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tolvek::app {
namespace {

TEST(SheetPresenter, FrameFitsTheWindowLessTheInset) {
    struct Case {
        QSize container, desired;
        QRect frame;
    };
    const Case cases[] = {
        {{1000, 800}, {600, 400}, {200, 200, 600, 400}},  // centred at its own size
        {{700, 500}, {900, 900}, {24, 24, 652, 452}},     // reduced to fit
        {{700, 500}, {900, 300}, {24, 100, 652, 300}},    // one side reduced
        {{40, 40}, {100, 100}, {}},                       // no room
        {{0, 0}, {100, 100}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CatalystHostingSheetPresenter::presentedFrame(c.container, c.desired), c.frame)
            << c.container.width() << "x" << c.container.height();
    }
}

TEST(SheetPresenter, PresentedFlagIsTwoWayAndEachPresentationIsFresh) {
    QWidget window;
    window.resize(1000, 800);
    int made = 0;
    QPointer<QPushButton> done;
    CatalystHostingSheetPresenter presenter(window, {600, 400}, [&] {
        ++made;
        auto* button = new QPushButton(QStringLiteral("Done"));
        QObject::connect(button, &QPushButton::clicked, button, &QWidget::close);
        done = button;
        return button;
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QList<bool> changes;
    QObject::connect(&presenter, &CatalystHostingSheetPresenter::isPresentedChanged,
                     [&](bool value) { changes << value; });

    presenter.setIsPresented(true);
    ASSERT_NE(presenter.sheet(), nullptr);
    EXPECT_EQ(presenter.sheet()->geometry(), QRect(200, 200, 600, 400));
    EXPECT_EQ(presenter.dimmingView()->geometry(), QRect(0, 0, 1000, 800));

    // The window shrinks: the sheet follows.
    window.resize(700, 500);
    EXPECT_EQ(presenter.sheet()->geometry(), QRect(50, 50, 600, 400));

    // A button inside closes the sheet: the flag goes false.
    QTest::mouseClick(done, Qt::LeftButton);
    EXPECT_FALSE(presenter.isPresented());
    EXPECT_EQ(presenter.sheet(), nullptr);

    presenter.setIsPresented(true);
    EXPECT_EQ(made, 2);
    QPointer<QWidget> second = presenter.sheet();
    EXPECT_NE(second.data(), nullptr);
    // Escape dismisses it too.
    QTest::keyClick(second, Qt::Key_Escape);
    EXPECT_FALSE(presenter.isPresented());

    presenter.setIsPresented(true);
    presenter.setIsPresented(false);
    EXPECT_EQ(presenter.sheet(), nullptr);
    EXPECT_EQ(changes, (QList<bool>{true, false, true, false, true, false}));
}

}  // namespace
}  // namespace tolvek::app
