#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "merovan/views/widgets/root_window_context.h"
#include "tests/support/window_input.h"

using namespace merovan;

// The root window is hidden and shown again between the login, the
// sign-up, the recovery and the main window. Shown again, it is the active
// window with the keyboard in its field, as it was before: the cursor shows
// and the keys go there.
TEST(RootWindowContext, AWindowShownAgainIsActiveWithItsField)
{
    RootWindowContext root;
    auto* frame = new QWidget();
    auto* layout = new QVBoxLayout(frame);
    auto* first = new QLineEdit(frame);
    auto* second = new QLineEdit(frame);
    layout->addWidget(first);
    layout->addWidget(second);
    root.place_frame(frame);
    root.resize(400, 200);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&root));
    first->setFocus();
    for (int round = 0; round < 2; ++round) {
        root.hide();
        QApplication::processEvents();
        second->setFocus();  // a screen built while hidden hands the keyboard to its field
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &root; }, 3000)) << "round " << round;
        EXPECT_EQ(QApplication::focusWidget(), second) << "round " << round;
        test::type_text(second, "x");
        EXPECT_EQ(second->text(), round == 0 ? "x" : "xx");
        EXPECT_TRUE(first->text().isEmpty());
    }
}
