/*
 * Sorts a release's change list into highlighted features and general updates and shows both in a
 * dialog. The constructor opens the window, loads the fonts and then builds the widgets; the
 * builders look fonts up by key and add to the window's grid. split_changelog touches no widget,
 * so it can be used without a window. The card and update builders share current_row, the next
 * free row of the scrolled grid, and move it past what they place. Closing the window deletes it,
 * and the view object follows.
 */
#include "merovan/views/shell/changelog_view.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <charconv>

#include "merovan/models/catalogue/translations_model.h"
#include "merovan/session.h"
#include "merovan/views/widgets/theme_manager.h"
#include "merovan/views/widgets/widget_utils.h"

namespace merovan {

namespace {

// Gives a field as trimmed text whatever its JSON type. Missing and null both give an empty
// string, so callers need one test; other types are dumped as compact JSON, so the number 12
// becomes "12".
QString text_of(const Json& object, std::string_view key)
{
    const Json* value = JsonUtils::find(object, key);
    if (!value || value->is_null())
        return {};
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>()).trimmed();
    return QString::fromStdString(JsonUtils::dump(*value, JsonUtils::Form::Compact)).trimmed();
}

// An index as a whole number: a number's integer part, a numeric text's value.
long long read_index(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_number_float()) {
        // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2.
        const double d = value.get<double>();
        return std::isfinite(d) ? static_cast<long long>(std::trunc(d)) : ChangelogView::UNREADABLE_INDEX;
    }
    if (value.is_string()) {
        const std::string text = QString::fromStdString(value.get<std::string>()).trimmed().toStdString();
        const char* begin = text.data();
        // std::from_chars accepts a leading minus but no plus, so without this step "+3" would be
        // unreadable.
        if (!text.empty() && text.front() == '+')
            ++begin;
        long long number = 0;
        const auto [end, error] = std::from_chars(begin, text.data() + text.size(), number);
        // The whole text has to be consumed: "12" gives 12, while "12a" and "1.5" stop early and
        // end as UNREADABLE_INDEX. A number too large for long long fails through the error code.
        if (!text.empty() && error == std::errc() && end == text.data() + text.size())
            return number;
    }
    // An unreadable index gets this large value instead of being rejected, so the feature keeps
    // its card and sorts after those with ordinary indexes.
    return ChangelogView::UNREADABLE_INDEX;
}

// Decides whether an entry is a highlighted feature. Null and the empty string count as no index,
// but 0, false and a text of blanks count as one; the blanks then read as UNREADABLE_INDEX.
bool index_present(const Json& item)
{
    const Json* index = JsonUtils::find(item, "index");
    return index && !index->is_null() && !(index->is_string() && index->get<std::string>().empty());
}

}  // namespace

// Entries {description "A", index "2"}, {description "B", index 1.9} and the text "C" give the
// features B (index 1) and A (index 2) and the update C. Input that is not an array gives two
// empty lists.
std::pair<std::vector<ChangelogView::Feature>, std::vector<ChangelogView::Update>> ChangelogView::split_changelog(
    const Json& change_log)
{
    std::vector<Feature> features;
    std::vector<Update> updates;
    if (!change_log.is_array())
        return {features, updates};
    for (const Json& item : change_log) {
        if (item.is_string()) {
            const QString text = QString::fromStdString(item.get<std::string>()).trimmed();
            if (!text.isEmpty())
                updates.push_back({QString(), text});
            continue;
        }
        if (!item.is_object())
            continue;
        const QString desc = text_of(item, "description");
        const QString feature = text_of(item, "feature");
        // The description is required: an entry without one is dropped even if it has a title and
        // an index.
        if (desc.isEmpty())
            continue;
        if (index_present(item))
            features.push_back({read_index(*JsonUtils::find(item, "index")),
                                feature.isEmpty() ? QStringLiteral("New feature") : feature, desc});
        else
            updates.push_back({feature, desc});
    }
    // Stable, so entries with equal indexes keep list order, including those that share
    // UNREADABLE_INDEX.
    std::stable_sort(features.begin(), features.end(),
                     [](const Feature& a, const Feature& b) { return a.index < b.index; });
    return {features, updates};
}

// Creating the object is enough to open the window. The list is copied, and one that is not an
// array becomes an empty array; a type other than "major" is stored as "minor".
ChangelogView::ChangelogView(QWidget* parent, Session& session_ref, std::shared_ptr<TranslationsModel> translations,
                             QString version, const Json& items, QString type)
    : QObject(parent),
      session(session_ref),
      translation_model(std::move(translations)),
      new_version(std::move(version)),
      change_log(items.is_array() ? items : Json::array()),
      release_type(type == QLatin1String("major") ? type : QStringLiteral("minor")),
      geometry_(&session_ref)
{
    // Kept above its parent by the window system, as a dialog-type window is.
    window = new QWidget(parent, Qt::Dialog);
    window->setObjectName(QStringLiteral("changelog_window"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Novedades de Merovan ") + new_version);
    // Ties the view's life to its window, which WA_DeleteOnClose destroys on closing. The view is
    // deleted once control returns to the event loop, so a kept plain pointer to it must not be
    // used after that.
    connect(window, &QObject::destroyed, this, &QObject::deleteLater);
    geometry_.set_geometry_position(window, WIDTH, HEIGHT);
    BaseGeometryMixin::show_on_top(window);
    _init_fonts();
    _build_ui();
}

ChangelogView::~ChangelogView() = default;

std::pair<std::vector<ChangelogView::Feature>, std::vector<ChangelogView::Update>> ChangelogView::_split_changelog()
    const
{
    return split_changelog(change_log);
}

// Has to run before _build_ui. The builders read this map with operator[], which silently adds a
// default QFont for an unknown key, so a misspelt key shows only as text in the wrong font.
void ChangelogView::_init_fonts()
{
    FontManager& f = session.font_manager();
    fonts["header"] = f.get_font("xlarge", "bold");
    fonts["subheader"] = f.get_font("medium");
    fonts["icon"] = f.get_font("xxlarge");
    fonts["title"] = f.get_font("normal", "bold");
    fonts["desc"] = f.get_font("normal");
    fonts["status"] = f.get_font("normal", "bold");
    fonts["badge"] = f.get_font("small", "bold");
}

// The window's grid holds the header in row 0, the scrolled content in row 2 and the footer in row
// 3. Only row 2 stretches, so the header and footer keep their height when the window grows.
void ChangelogView::_build_ui()
{
    const auto [features, updates] = _split_changelog();
    // Passing the window installs this grid as its layout. The header and footer builders fetch it
    // through window->layout(), so it must exist before they run.
    auto* grid = new QGridLayout(window);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    _build_header(!features.empty());

    auto* scroll = new QScrollArea(window);
    scroll->setObjectName(QStringLiteral("changelog_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Needs no parent here, because setWidget below makes the scroll area its owner.
    content = new QWidget();
    content->setObjectName(QStringLiteral("changelog_content"));
    content_grid_ = new QGridLayout(content);
    content_grid_->setContentsMargins(0, 0, 0, 0);
    content_grid_->setColumnStretch(0, 1);
    scroll->setWidget(content);
    auto* scroll_box = new QVBoxLayout();
    scroll_box->setContentsMargins(40, 10, 40, 10);
    scroll_box->addWidget(scroll);
    grid->addLayout(scroll_box, 2, 0);
    grid->setRowStretch(2, 1);

    // With two features the cards take rows 0 and 1, the separator 2, the heading 3 and the list
    // 4.
    current_row = 0;
    if (!features.empty())
        _build_feature_cards(features);
    _build_general_updates(updates, !features.empty());
    // current_row is now one past the last used row. Stretching that empty row takes up spare
    // height and keeps short content at the top.
    content_grid_->setRowStretch(current_row, 1);
    _build_footer_actions();
}

void ChangelogView::_build_header(bool has_features)
{
    auto* frame = new QFrame(window);
    frame->setObjectName(QStringLiteral("changelog_header"));
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(0, 30, 0, 15);
    box->setSpacing(5);
    header_label =
        new QLabel(QStringLiteral("¡Descubre lo nuevo en Merovan ") + new_version + QStringLiteral("!"), frame);
    header_label->setObjectName(QStringLiteral("changelog_title"));
    header_label->setFont(fonts["header"]);
    header_label->setAlignment(Qt::AlignCenter);
    box->addWidget(header_label);
    subheader_label = new QLabel(has_features ? QStringLiteral("Nuevas funciones activadas en tu cuenta:")
                                              : QStringLiteral("Cambios y mejoras incluidas en esta versión:"),
                                 frame);
    subheader_label->setObjectName(QStringLiteral("changelog_subtitle"));
    subheader_label->setFont(fonts["subheader"]);
    subheader_label->setAlignment(Qt::AlignCenter);
    subheader_label->setStyleSheet(QStringLiteral("color: grey;"));
    box->addWidget(subheader_label);
    // The cast is unchecked and relies on _build_ui having given the window a QGridLayout.
    static_cast<QGridLayout*>(window->layout())->addWidget(frame, 0, 0);
}

// Makes one card per feature in the order given, so sorting must be done before. A card has
// columns for the icon, the texts and the status; only the text column stretches, which pushes the
// status to the right edge.
void ChangelogView::_build_feature_cards(const std::vector<Feature>& features)
{
    for (const Feature& feature : features) {
        auto* card = new QFrame(content);
        card->setObjectName(QStringLiteral("changelog_card"));
        card->setFrameShape(QFrame::StyledPanel);
        auto* grid = new QGridLayout(card);
        grid->setContentsMargins(10, 10, 10, 10);
        grid->setHorizontalSpacing(0);
        grid->setColumnStretch(1, 1);

        auto* icon = new QLabel(QStringLiteral("\u2705"), card);
        icon->setObjectName(QStringLiteral("changelog_card_icon"));
        icon->setFont(fonts["icon"]);
        ThemeManager::apply_style(icon, "success");
        auto* icon_box = new QHBoxLayout();
        icon_box->setContentsMargins(10, 0, 20, 0);
        icon_box->addWidget(icon, 0, Qt::AlignTop);
        grid->addLayout(icon_box, 0, 0, Qt::AlignTop);

        auto* texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto* title = new QLabel(feature.title, card);
        title->setObjectName(QStringLiteral("changelog_card_title"));
        title->setFont(fonts["title"]);
        texts->addWidget(title, 0, Qt::AlignLeft);
        auto* desc = new QLabel(feature.desc, card);
        desc->setObjectName(QStringLiteral("changelog_card_desc"));
        desc->setFont(fonts["desc"]);
        desc->setStyleSheet(QStringLiteral("color: grey;"));
        desc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        WidgetUtils::wrap_label(desc, 600);
        texts->addWidget(desc, 0, Qt::AlignLeft);
        grid->addLayout(texts, 0, 1);

        auto* status = new QLabel(QStringLiteral("Activada"), card);
        status->setObjectName(QStringLiteral("changelog_card_status"));
        status->setFont(fonts["status"]);
        ThemeManager::apply_style(status, "success");
        auto* status_box = new QHBoxLayout();
        status_box->setContentsMargins(10, 0, 10, 0);
        status_box->addWidget(status, 0, Qt::AlignTop | Qt::AlignRight);
        grid->addLayout(status_box, 0, 2, Qt::AlignTop | Qt::AlignRight);

        auto* holder = new QVBoxLayout();
        holder->setContentsMargins(10, 10, 10, 10);
        holder->addWidget(card);
        content_grid_->addLayout(holder, current_row, 0);
        ++current_row;
    }
}

void ChangelogView::_build_general_updates(const std::vector<Update>& given, bool has_features)
{
    if (has_features) {
        auto* separator = new QFrame(content);
        separator->setObjectName(QStringLiteral("changelog_separator"));
        separator->setFrameShape(QFrame::HLine);
        separator->setFrameShadow(QFrame::Sunken);
        auto* box = new QVBoxLayout();
        box->setContentsMargins(10, 25, 10, 25);
        box->addWidget(separator);
        content_grid_->addLayout(box, current_row++, 0);
    }
    auto* heading = new QLabel(QStringLiteral("Mejoras generales y correcciones:"), content);
    heading->setObjectName(QStringLiteral("changelog_updates_heading"));
    heading->setFont(fonts["title"]);
    auto* heading_box = new QVBoxLayout();
    heading_box->setContentsMargins(10, 0, 10, 15);
    heading_box->addWidget(heading, 0, Qt::AlignLeft);
    content_grid_->addLayout(heading_box, current_row++, 0);

    // A copy, because an empty list gets a placeholder line and the argument is const. The
    // placeholder has no area and so shows no badge.
    std::vector<Update> updates = given;
    if (updates.empty())
        updates.push_back({QString(), QStringLiteral("No hay cambios adicionales para mostrar en esta versión.")});

    // Groups by area in order of first appearance; updates keep list order within a group.
    std::vector<std::pair<QString, std::vector<QString>>> groups;
    // Areas are matched exactly after trimming, so "Login" and "login" stay apart. Updates with
    // the areas A, none, A give group A with two texts and the empty area with one. The linear
    // search keeps the order of appearance, where a std::map would sort by name.
    for (const Update& update : updates) {
        const QString area = update.feature.trimmed();
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == area; });
        if (it == groups.end())
            groups.push_back({area, {update.desc}});
        else
            it->second.push_back(update.desc);
    }

    auto* frame = new QFrame(content);
    frame->setObjectName(QStringLiteral("changelog_updates"));
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(15, 0, 15, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(2, 1);
    int row = 0;
    // row runs on through all groups while i restarts in each, so every text has its own grid row
    // and i tells its place in the group.
    for (const auto& [area, descs] : groups) {
        for (std::size_t i = 0; i < descs.size(); ++i, ++row) {
            // A group of three gets gaps of 4, 4 and 12 below its lines, which sets groups apart
            // without extra rows.
            const bool last = i + 1 == descs.size();
            const int below = last ? 12 : 4;
            // The badge stands only beside the first line of a named group; the column stays empty
            // in its other rows.
            if (i == 0 && !area.isEmpty()) {
                auto* badge = new QLabel(QLatin1Char(' ') + area + QLatin1Char(' '), frame);
                badge->setObjectName(QStringLiteral("changelog_badge"));
                badge->setFont(fonts["badge"]);
                ThemeManager::apply_style(badge, "secondary-inverse");
                auto* box = new QHBoxLayout();
                box->setContentsMargins(0, 1, 10, below);
                box->addWidget(badge, 0, Qt::AlignTop | Qt::AlignRight);
                grid->addLayout(box, row, 0, Qt::AlignTop | Qt::AlignRight);
            }
            auto* bullet = new QLabel(QStringLiteral("\u2022"), frame);
            bullet->setObjectName(QStringLiteral("changelog_bullet"));
            bullet->setFont(fonts["subheader"]);
            bullet->setStyleSheet(QStringLiteral("color: grey;"));
            auto* bullet_box = new QHBoxLayout();
            bullet_box->setContentsMargins(0, 1, 8, below);
            bullet_box->addWidget(bullet, 0, Qt::AlignTop | Qt::AlignLeft);
            grid->addLayout(bullet_box, row, 1, Qt::AlignTop | Qt::AlignLeft);
            auto* desc = new QLabel(descs[i], frame);
            desc->setObjectName(QStringLiteral("changelog_update"));
            desc->setProperty("gap_below", below);
            desc->setFont(fonts["desc"]);
            desc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            WidgetUtils::wrap_label(desc, 520);
            auto* desc_box = new QVBoxLayout();
            desc_box->setContentsMargins(0, 0, 0, below);
            desc_box->addWidget(desc, 0, Qt::AlignLeft | Qt::AlignTop);
            grid->addLayout(desc_box, row, 2);
        }
    }
    content_grid_->addWidget(frame, current_row++, 0);
}

// The button only closes the window; the deletion set up in the constructor then removes the
// window and this view.
void ChangelogView::_build_footer_actions()
{
    auto* frame = new QFrame(window);
    frame->setObjectName(QStringLiteral("changelog_footer"));
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(0, 20, 0, 20);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    start_button = new QPushButton(QStringLiteral("Empezar a usar"), frame);
    start_button->setObjectName(QStringLiteral("changelog_start"));
    start_button->setCursor(Qt::PointingHandCursor);
    ThemeManager::apply_style(start_button, "primary");
    connect(start_button, &QPushButton::clicked, window, &QWidget::close);
    grid->addWidget(start_button, 0, 0, 1, 2, Qt::AlignHCenter);
    static_cast<QGridLayout*>(window->layout())->addWidget(frame, 3, 0);
}

}  // namespace merovan
