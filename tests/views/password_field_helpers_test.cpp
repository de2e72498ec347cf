#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/password_field_helpers.h"
#include "tests/support/qt_printers.h"
#include "tests/support/temp_dir.h"

using namespace merovan;

namespace {

class PasswordFieldHelpersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(translations.set_all_translations()); }

    // Label marks in rule order: '+' kept, '-' broken.
    std::string marks() const
    {
        std::string out;
        for (const std::string& rule : PasswordValidator::RULES()) {
            const QString text = labels.at(rule)->text();
            const bool passed = text.startsWith(QString::fromUtf8(PasswordFieldHelpers::MARK_PASSED));
            EXPECT_EQ(ThemeManager::style_of(labels.at(rule)), passed ? "success" : "danger") << rule;
            out += passed ? '+' : '-';
        }
        return out;
    }

    test::TempDir dir;
    TranslationsModel translations{"es", false, dir.path()};
    PasswordValidator validator{translations.lookup()};
    PasswordValidator::Context context{{"username", "marta"}, {"app_name", "merovan"}};
    QWidget frame;
    PasswordFieldHelpers::RequirementLabels labels;
};

}  // namespace

TEST_F(PasswordFieldHelpersTest, RequirementLabelsFollowThePassword)
{
    labels = PasswordFieldHelpers::setup_password_validations(validator, &frame);
    ASSERT_EQ(labels.size(), 6u);
    auto* grid = qobject_cast<QGridLayout*>(frame.layout());
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->itemAtPosition(0, 0)->widget(), labels.at("length"));
    EXPECT_EQ(grid->itemAtPosition(5, 0)->widget(), labels.at("no_contextual"));
    EXPECT_EQ(labels.at("length")->text(), QString::fromUtf8("❌ Debe tener al menos 12 caracteres."));
    EXPECT_EQ(marks(), "------");

    auto validate = [&](const char* password) {
        PasswordFieldHelpers::validate_password(validator, labels, QString::fromUtf8(password), context);
        return marks();
    };
    EXPECT_EQ(validate("Abcdefghijk1#"), "++++++");
    EXPECT_EQ(labels.at("length")->text(), QString::fromUtf8("✅ Debe tener al menos 12 caracteres."));
    EXPECT_EQ(validate("Abcdefghijk1"), "++++-+");  // the "#" deleted
    EXPECT_EQ(validate("xxMARTAxx12#"), "+++++-");
    EXPECT_EQ(validate(""), "------");
    EXPECT_EQ(labels.at("length")->text(), QString::fromUtf8("❌ Debe tener al menos 12 caracteres."));
}

TEST_F(PasswordFieldHelpersTest, HoldToShowAndClickToToggle)
{
    QLineEdit entry;
    entry.setEchoMode(QLineEdit::Password);
    QLabel show_label(translations.text("show"));
    bool visible = false;
    PasswordFieldHelpers::bind_hold_to_show(&entry, &show_label, &visible, &translations);

    auto mouse = [](QWidget& target, QEvent::Type type) {
        QMouseEvent event(type, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&target, &event);
    };
    mouse(show_label, QEvent::MouseButtonPress);
    EXPECT_EQ(entry.echoMode(), QLineEdit::Normal);
    EXPECT_EQ(show_label.text(), "Ocultar");
    EXPECT_TRUE(visible);
    mouse(show_label, QEvent::MouseButtonRelease);
    EXPECT_EQ(entry.echoMode(), QLineEdit::Password);
    EXPECT_EQ(show_label.text(), "Mostrar");
    EXPECT_FALSE(visible);

    QLineEdit answer;
    answer.setEchoMode(QLineEdit::Password);
    QLabel toggle(translations.text("show"));
    bool answer_visible = false;
    PasswordFieldHelpers::bind_click_to_toggle(&answer, &toggle, &answer_visible, &translations);
    mouse(toggle, QEvent::MouseButtonPress);
    mouse(toggle, QEvent::MouseButtonRelease);
    EXPECT_EQ(answer.echoMode(), QLineEdit::Normal);
    mouse(toggle, QEvent::MouseButtonPress);
    EXPECT_EQ(answer.echoMode(), QLineEdit::Password);
    EXPECT_EQ(toggle.text(), "Mostrar");
}
