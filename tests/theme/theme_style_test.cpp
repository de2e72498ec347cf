#include <gtest/gtest.h>

#include "merovan/utils/theme/theme_catalogue.h"
#include "merovan/utils/theme/theme_style.h"

using namespace merovan;

TEST(ThemeCatalogue, HoldsTheEighteenThemesInOrder)
{
    const auto& catalogue = ThemeCatalogue::builtin();
    EXPECT_EQ(catalogue.names("light"),
              (std::vector<std::string>{"litera", "cosmo", "flatly", "journal", "lumen", "minty", "pulse", "sandstone",
                                        "united", "yeti", "morph", "simplex", "cerculean"}));
    EXPECT_EQ(catalogue.names("dark"), (std::vector<std::string>{"solar", "superhero", "darkly", "cyborg", "vapor"}));
    EXPECT_EQ(catalogue.names().front(), ThemeCatalogue::DEFAULT_THEME);
    const auto* litera = catalogue.find("litera");
    ASSERT_TRUE(litera);
    EXPECT_EQ(litera->colors.primary, QColor("#4582ec"));
    EXPECT_EQ(litera->colors.inputbg, QColor("#ffffff"));
    EXPECT_EQ(*litera->colors.get("danger"), QColor("#d9534f"));
    EXPECT_FALSE(litera->colors.get("purple"));
    EXPECT_FALSE(catalogue.find("cerulean"));  // the table's own spelling is "cerculean"
}

TEST(ThemeCatalogue, RefusesIncompleteTables)
{
    std::string error;
    EXPECT_FALSE(
        ThemeCatalogue::from_json(R"({"themes": {"x": {"type": "light", "colors": {"primary": "#000000"}}}})", &error));
    EXPECT_NE(error.find("secondary"), std::string::npos);
    EXPECT_FALSE(ThemeCatalogue::from_json(R"({"themes": {"x": {"type": "grey", "colors": {}}}})", &error));
    EXPECT_FALSE(ThemeCatalogue::from_json("not json", &error));
}

TEST(ThemeStyle, ReadsBothSpellingsOfStyleNames)
{
    using V = ThemeStyle::Variant;
    const struct {
        const char* name;
        const char* value;
        V variant;
        const char* widget_class;
    } cases[] = {
        {"success.TButton", "success", V::Solid, "TButton"},
        {"danger.Outline.TButton", "danger-outline", V::Outline, "TButton"},
        {"primary.Inverse.TLabel", "primary-inverse", V::Inverse, "TLabel"},
        {"info.Striped.Horizontal.TProgressbar", "info-striped", V::Striped, "TProgressbar"},
        {"Success.TButton", "success", V::Solid, "TButton"},
        {"inverse-primary", "primary-inverse", V::Inverse, ""},
        {"info-inverse", "info-inverse", V::Inverse, ""},
        {"secondary-outline", "secondary-outline", V::Outline, ""},
        {"danger-link", "danger-link", V::Link, ""},
        {"warning", "warning", V::Solid, ""},
        {"Outline.TButton", "primary-outline", V::Outline, "TButton"},
        {"Inverse.TLabel", "inverse", V::Inverse, "TLabel"},
        {"TButton", "", V::Solid, "TButton"},
        {"info.Treeview", "info", V::Solid, "Treeview"},
    };
    for (const auto& c : cases) {
        const auto style = ThemeStyle::parse(c.name);
        ASSERT_TRUE(style) << c.name;
        EXPECT_EQ(style->property_value(), c.value) << c.name;
        EXPECT_EQ(style->variant(), c.variant) << c.name;
        EXPECT_EQ(style->widget_class(), c.widget_class) << c.name;
    }
    for (const char* bad : {"", "purple", "success-danger", "outline-link", "success.TButton.TLabel", "round-toggle"})
        EXPECT_FALSE(ThemeStyle::parse(bad)) << bad;
}

TEST(ThemeStyle, MapsStyleNamesToTheThemeColours)
{
    const ThemeColors c = ThemeCatalogue::builtin().find("litera")->colors;
    using T = ThemeStyle::Target;
    auto resolve = [&](const char* name, T target) { return ThemeStyle::parse(name)->resolve(c, target); };

    const auto solid = resolve("success.TButton", T::Button);
    EXPECT_EQ(solid.background, c.success);
    EXPECT_EQ(solid.foreground, c.selectfg);
    const auto outline = resolve("danger.Outline.TButton", T::Button);
    EXPECT_FALSE(outline.background.isValid());
    EXPECT_EQ(outline.foreground, c.danger);
    EXPECT_EQ(outline.border, c.danger);
    EXPECT_EQ(outline.hover_background, c.danger);
    EXPECT_EQ(resolve("secondary-link", T::Button).foreground, c.secondary);
    // "light" and "dark" surfaces take the opposite text colour.
    EXPECT_EQ(resolve("light", T::Button).foreground, c.dark);
    EXPECT_EQ(resolve("dark", T::Button).foreground, c.light);

    EXPECT_EQ(resolve("info", T::Label).foreground, c.info);
    EXPECT_FALSE(resolve("info", T::Label).background.isValid());
    const auto inverse = resolve("inverse-primary", T::Label);
    EXPECT_EQ(inverse.background, c.primary);
    EXPECT_EQ(inverse.foreground, c.selectfg);
    const auto plain_inverse = resolve("Inverse.TLabel", T::Label);
    EXPECT_EQ(plain_inverse.background, c.fg);
    EXPECT_EQ(plain_inverse.foreground, c.bg);

    const auto striped = resolve("info.Striped.Horizontal.TProgressbar", T::Progress);
    EXPECT_EQ(striped.accent, c.info);
    EXPECT_TRUE(striped.stripe.isValid());
    EXPECT_EQ(resolve("info", T::View).accent, c.info);
    EXPECT_EQ(resolve("warning", T::Input).border, c.warning);
}
