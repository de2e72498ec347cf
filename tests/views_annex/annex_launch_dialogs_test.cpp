/*
 * Checks the dialogs shown around the opening of an annex: the predictive preload question, first
 * alone and then through AnnexLaunchDialogs, and the questions, errors and progress window that
 * this class puts up. Questions and errors are caught by a ScopedDialogAnswerer and no window
 * needs a click. The preload dialog is a real modal window, so a timer queued beforehand has to
 * press its button.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "merovan/session.h"
#include "merovan/views/annex/annex_launch_dialogs.h"
#include "merovan/views/annex/predictive_preload_dialog.h"
#include "merovan/views/widgets/message_box_utils.h"
#include "merovan/views/widgets/theme_manager.h"
#include "tests/support/temp_dir.h"

using namespace merovan;

namespace {

const PredictivePreloadDialogTexts kTexts = {
    "Confirmar",
    "Merovan ha generado sugerencias basadas en tu historial de meses anteriores. ¿Deseas aplicar la precarga "
    "inteligente?",
    "No volver a preguntar de nuevo", "No", "Sí"};

class AnnexLaunchDialogsTest : public ::testing::Test {
protected:
    void SetUp() override { Session::reset_for_tests(QString::fromStdString((dir / "data").string())); }
    test::TempDir dir;
    QWidget workspace;
};

TEST_F(AnnexLaunchDialogsTest, PreloadDialogLayoutAndAnswers)
{
    {
        PredictivePreloadDialog dialog(&workspace, Session::instance(), kTexts);
        EXPECT_EQ(dialog.size(), QSize(560, 210));
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());  // not resizable
        EXPECT_TRUE(dialog.isModal());
        EXPECT_EQ(dialog.windowTitle(), "Confirmar");
        EXPECT_EQ(dialog.message_label()->text(), kTexts.message);
        EXPECT_TRUE(dialog.message_label()->wordWrap());
        EXPECT_EQ(dialog.message_label()->width(), 520);
        EXPECT_FALSE(dialog.dont_ask_again_box()->isChecked());
        EXPECT_EQ(ThemeManager::style_of(dialog.no_button()), "secondary");
        EXPECT_EQ(ThemeManager::style_of(dialog.yes_button()), "primary");
        dialog.show();
        QApplication::processEvents();
        // The positions can be compared only now: the layout places the buttons once the dialog is
        // shown.
        EXPECT_LT(dialog.no_button()->geometry().right(), dialog.yes_button()->geometry().left());
        dialog.yes_button()->click();
        EXPECT_TRUE(dialog.answer().apply);
        EXPECT_FALSE(dialog.answer().dont_ask_again);
    }
    {
        // Closed with the window's button while the box is ticked: no, for good.
        PredictivePreloadDialog dialog(&workspace, Session::instance(), kTexts);
        dialog.show();
        dialog.dont_ask_again_box()->setChecked(true);
        // Closing must keep the tick although neither button was pressed; the two parts of the
        // answer are independent.
        dialog.close();
        EXPECT_FALSE(dialog.answer().apply);
        EXPECT_TRUE(dialog.answer().dont_ask_again);
    }
}

TEST_F(AnnexLaunchDialogsTest, LaunchDialogsGoThroughTheDialogServiceAndTheModalWindows)
{
    AnnexLaunchDialogs dialogs(&workspace, Session::instance(), QStringLiteral("Tus DTE, en orden."));
    std::vector<DialogRequest> asked;
    {
        // Only a question gets "Sí". An error has nothing to choose, so it is left without an
        // answer. The block ends the answerer before the real windows below are shown.
        ScopedDialogAnswerer answerer([&](const DialogRequest& r) -> std::optional<QString> {
            asked.push_back(r);
            return r.kind == DialogRequest::Kind::Question ? std::optional<QString>("Sí") : std::nullopt;
        });
        EXPECT_TRUE(dialogs.ask_question("Información", "¿Abrir?", "No", "Sí"));
        dialogs.show_error("Error", "Los DTEs fueron analizados");
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].buttons, (QStringList{"No", "Sí"}));
    EXPECT_EQ(asked[0].parent, &workspace);
    EXPECT_EQ(asked[1].kind, DialogRequest::Kind::Error);

    dialogs.show_annex_loading_overlay("Merovan", "⚡ Analizando contribuyentes...");
    // A weak pointer, so the check after hiding can tell a deleted window from one merely hidden.
    const QPointer<QDialog> progress = dialogs.progress().window;
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->size(), QSize(460, 185));  // with the tagline
    dialogs.hide_annex_loading_overlay();
    // Delivers the window's deferred deletion by hand, since no event loop is running here to do
    // it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(progress);

    // Queued before the call because the dialog blocks in an event loop of its own. The timer
    // fires inside that loop, when the dialog is the active modal window; queued afterwards, it
    // would not be reached.
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<PredictivePreloadDialog*>(QApplication::activeModalWidget()))
            dialog->yes_button()->click();
    });
    const PredictivePreloadAnswer answer = dialogs.show_predictive_preload_dialog(kTexts);
    EXPECT_TRUE(answer.apply);
}

}  // namespace
