#include "merovan/views/widgets/enhanced_combobox.h"

#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "merovan/views/widgets/theme_manager.h"

namespace merovan {

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

}  // namespace

EnhancedCombobox::EnhancedCombobox(QWidget* parent, int max_results_count, std::optional<QFont> font,
                                   OnSelect on_select_fn)
    : QFrame(parent), max_results(max_results_count), on_select(std::move(on_select_fn))
{
    setObjectName(QStringLiteral("enhanced_combobox"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(0);

    entry = new QLineEdit(this);
    entry->setObjectName(QStringLiteral("combobox_entry"));
    if (font)
        entry->setFont(*font);
    grid->addWidget(entry, 0, 0);
    dropdown_button = new QPushButton(QStringLiteral("\u25BC"), this);
    dropdown_button->setObjectName(QStringLiteral("combobox_dropdown"));
    dropdown_button->setFocusPolicy(Qt::StrongFocus);
    ThemeManager::apply_style(dropdown_button, "secondary");
    dropdown_button->setFixedWidth(dropdown_button->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 3 + 16);
    grid->addWidget(dropdown_button, 0, 1);
    grid->setColumnStretch(0, 1);

    suggestions_frame = new QFrame(this);
    suggestions_frame->setObjectName(QStringLiteral("combobox_suggestions"));
    auto* box = new QVBoxLayout(suggestions_frame);
    box->setContentsMargins(0, 0, 0, 0);
    suggestions_tree = new QTreeWidget(suggestions_frame);
    suggestions_tree->setObjectName(QStringLiteral("combobox_suggestions_tree"));
    suggestions_tree->setHeaderHidden(true);
    suggestions_tree->setColumnCount(1);
    suggestions_tree->setRootIsDecorated(false);
    suggestions_tree->setUniformRowHeights(true);
    suggestions_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    suggestions_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    suggestions_tree->header()->setStretchLastSection(true);
    if (font)
        suggestions_tree->setFont(*font);  // before the style, which would drop it otherwise
    ThemeManager::apply_style(suggestions_tree, "secondary");
    suggestions_tree->setFixedHeight(_row_height() * VISIBLE_ROWS + 2 * suggestions_tree->frameWidth());
    box->addWidget(suggestions_tree);
    grid->addWidget(suggestions_frame, 1, 0, 1, 2);
    suggestions_frame->hide();

    search_timer_ = new QTimer(this);
    search_timer_->setSingleShot(true);
    search_timer_->setTimerType(Qt::PreciseTimer);
    connect(search_timer_, &QTimer::timeout, this, [this] { _run_search(pending_query_); });
    hide_timer_ = new QTimer(this);
    hide_timer_->setSingleShot(true);
    connect(hide_timer_, &QTimer::timeout, this, &EnhancedCombobox::_hide_suggestions);
    just_selected_timer_ = new QTimer(this);
    just_selected_timer_->setSingleShot(true);
    connect(just_selected_timer_, &QTimer::timeout, this, [this] { _just_selected = false; });

    entry->installEventFilter(this);
    suggestions_tree->installEventFilter(this);
    suggestions_tree->viewport()->installEventFilter(this);
    connect(dropdown_button, &QPushButton::pressed, this, &EnhancedCombobox::_on_dropdown);
    connect(suggestions_tree, &QTreeWidget::itemDoubleClicked, this, [this] { _on_select(); });
}

EnhancedCombobox::~EnhancedCombobox() = default;

void EnhancedCombobox::set_items(const QStringList& list)
{
    items = list;
    _is_mapping = false;
    _display_to_pair.clear();
    _rebuild_caches();
}

void EnhancedCombobox::set_items(const Mapping& mapping)
{
    items.clear();
    _display_to_pair.clear();
    _is_mapping = true;
    for (const auto& [key, label] : mapping) {
        const QString display = key + QLatin1Char(' ') + label;
        items << display;
        _display_to_pair.insert(display, {key, label});
    }
    _rebuild_caches();
}

void EnhancedCombobox::_rebuild_caches()
{
    _normalized_cache.clear();
    _normalized_cache.reserve(static_cast<std::size_t>(items.size()));
    for (const QString& item : items)
        _normalized_cache.push_back(SuggestionMatcher::prepare(item));
}

QString EnhancedCombobox::get_value() const
{
    return entry->text().trimmed();
}

void EnhancedCombobox::set_value(const QString& text)
{
    _write_entry(text);
}

void EnhancedCombobox::clear()
{
    search_timer_->stop();
    _write_entry(QString());
    selected_payload.reset();
    _just_selected = false;
    just_selected_timer_->stop();
    _hide_suggestions();
}

void EnhancedCombobox::_write_entry(const QString& text)
{
    _updating = true;
    entry->setText(text);
    _updating = false;
}

std::optional<Json> EnhancedCombobox::normalize_current_input()
{
    std::optional<Json> payload = _resolve_payload(entry->text());
    if (!payload)
        return std::nullopt;
    const char* member = _is_mapping ? "key" : "value";
    _write_entry(QString::fromStdString(JsonUtils::get_string(*payload, member)));
    selected_payload = payload;
    return payload;
}

std::vector<std::pair<int, double>> EnhancedCombobox::_rank_options(const QString& query) const
{
    std::vector<std::pair<int, double>> ranked;
    const SuggestionMatcher::Prepared q = SuggestionMatcher::prepare(query);
    if (q.text.empty())
        return ranked;
    const int count = static_cast<int>(items.size());
    for (int i = 0; i < count; ++i) {
        const double score = SuggestionMatcher::score(q, _normalized_cache[static_cast<std::size_t>(i)]);
        if (score > 0.0)
            ranked.emplace_back(i, score);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (max_results >= 0 && ranked.size() > static_cast<std::size_t>(max_results))
        ranked.resize(static_cast<std::size_t>(max_results));
    return ranked;
}

Json EnhancedCombobox::_payload_of(int index) const
{
    const QString& display = items[index];
    if (!_is_mapping)
        return Json{{"value", utf8(display)}};
    const auto pair = _display_to_pair.value(display);
    return Json{{"key", utf8(pair.first)}, {"label", utf8(pair.second)}, {"display", utf8(display)}};
}

std::optional<Json> EnhancedCombobox::_resolve_payload(const QString& raw) const
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (!_is_mapping)
        return Json{{"value", utf8(text)}};
    const int count = static_cast<int>(items.size());
    for (int i = 0; i < count; ++i)
        if (items[i] == text)
            return _payload_of(i);
    for (int i = 0; i < count; ++i)
        if (_display_to_pair.value(items[i]).first == text)
            return _payload_of(i);
    const QString wanted = SuggestionMatcher::normalize(text);
    if (!wanted.isEmpty()) {
        for (int i = 0; i < count; ++i) {
            const auto& [key, label] = _display_to_pair.value(items[i]);
            const auto& cached = _normalized_cache[static_cast<std::size_t>(i)].text;
            if (wanted == QString::fromUcs4(cached.data(), static_cast<qsizetype>(cached.size())) ||
                wanted == SuggestionMatcher::normalize(label) || wanted == SuggestionMatcher::normalize(key))
                return _payload_of(i);
        }
    }
    const auto ranked = _rank_options(text);
    if (!ranked.empty() && ranked.front().second >= RESOLVE_MIN_SCORE)
        return _payload_of(ranked.front().first);
    return std::nullopt;
}

bool EnhancedCombobox::suggestions_visible() const
{
    return suggestions_frame && !suggestions_frame->isHidden();
}

QStringList EnhancedCombobox::shown_suggestions() const
{
    QStringList rows;
    for (int i = 0; i < suggestions_tree->topLevelItemCount(); ++i)
        rows << suggestions_tree->topLevelItem(i)->text(0);
    return rows;
}

void EnhancedCombobox::_fill(const std::vector<int>& indices)
{
    suggestions_tree->setUpdatesEnabled(false);
    suggestions_tree->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(indices.size()));
    const QSize row_size(0, _row_height());
    for (int index : indices) {
        auto* row = new QTreeWidgetItem(QStringList{items[index]});
        row->setSizeHint(0, row_size);
        rows << row;
    }
    suggestions_tree->addTopLevelItems(rows);
    suggestions_tree->setUpdatesEnabled(true);
}

int EnhancedCombobox::_row_height() const
{
    return suggestions_tree->fontMetrics().height() + 6;
}

void EnhancedCombobox::_fill_first_items()
{
    std::vector<int> indices;
    const int count = std::min(static_cast<int>(items.size()), std::max(0, max_results));
    for (int i = 0; i < count; ++i)
        indices.push_back(i);
    _fill(indices);
}

void EnhancedCombobox::_show_suggestions()
{
    suggestions_frame->show();
    suggestions_tree->scrollToTop();
}

void EnhancedCombobox::_hide_suggestions()
{
    hide_timer_->stop();
    suggestions_frame->hide();
}

void EnhancedCombobox::_run_search(const QString& text)
{
    const auto ranked = _rank_options(text);
    if (ranked.empty()) {
        _hide_suggestions();
        return;
    }
    std::vector<int> indices;
    indices.reserve(ranked.size());
    for (const auto& [index, score] : ranked)
        indices.push_back(index);
    _fill(indices);
    _show_suggestions();
}

void EnhancedCombobox::_on_key_release(int key)
{
    if (_updating)
        return;
    const QString text = entry->text().trimmed();
    if (text.isEmpty()) {
        search_timer_->stop();
        _hide_suggestions();
        return;
    }
    switch (key) {
        case Qt::Key_Escape:
            _hide_suggestions();
            return;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
            return;
        default:
            break;
    }
    pending_query_ = text;
    search_timer_->start(SEARCH_DELAY_MS);
}

void EnhancedCombobox::_on_entry_click()
{
    if (_just_selected)
        return;
    const QString text = entry->text().trimmed();
    if (text.isEmpty()) {
        _fill_first_items();
        _show_suggestions();
        return;
    }
    const auto ranked = _rank_options(text);
    if (ranked.empty())
        return;
    std::vector<int> indices;
    for (const auto& [index, score] : ranked)
        indices.push_back(index);
    _fill(indices);
    _show_suggestions();
}

void EnhancedCombobox::_on_dropdown()
{
    _just_selected = false;
    just_selected_timer_->stop();
    hide_timer_->stop();
    if (suggestions_visible()) {
        _hide_suggestions();
    } else {
        _fill_first_items();
        _show_suggestions();
    }
    dropdown_button->setFocus();
}

void EnhancedCombobox::_on_select()
{
    if (_updating)
        return;
    QString text;
    if (QTreeWidgetItem* row = suggestions_tree->currentItem(); row && row->isSelected())
        text = row->text(0);
    if (text.isEmpty())
        text = entry->text();
    std::optional<Json> payload = _resolve_payload(text);
    QString written = text;
    if (payload) {
        selected_payload = payload;
        written = QString::fromStdString(JsonUtils::get_string(*payload, _is_mapping ? "key" : "value"));
    } else {
        selected_payload.reset();
    }
    _write_entry(written);
    _hide_suggestions();
    _just_selected = true;
    just_selected_timer_->start(JUST_SELECTED_MS);
    entry->setFocus();
    entry->setCursorPosition(static_cast<int>(entry->text().size()));
    if (on_select) {
        auto callback = on_select;
        callback(payload ? *payload : Json{{"value", utf8(entry->text())}});
    }
}

bool EnhancedCombobox::_focus_inside() const
{
    QWidget* focus = QApplication::focusWidget();
    return focus && (focus == entry || focus == suggestions_tree || focus == dropdown_button ||
                     suggestions_tree->isAncestorOf(focus));
}

void EnhancedCombobox::_schedule_hide()
{
    if (_updating || _focus_inside())
        return;
    hide_timer_->start(HIDE_DELAY_MS);
}

bool EnhancedCombobox::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == entry) {
        if (type == QEvent::KeyRelease) {
            _on_key_release(static_cast<QKeyEvent*>(event)->key());
        } else if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down) {
            if (suggestions_visible() && suggestions_tree->topLevelItemCount() > 0) {
                QTreeWidgetItem* first = suggestions_tree->topLevelItem(0);
                suggestions_tree->setCurrentItem(first);
                first->setSelected(true);
                suggestions_tree->setFocus();
                return true;
            }
        } else if (type == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            _on_entry_click();
        } else if (type == QEvent::FocusOut) {
            _schedule_hide();
        }
    } else if (watched == suggestions_tree) {
        if (type == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                _on_select();
                return true;
            }
            if (key == Qt::Key_Up && suggestions_tree->currentItem() == suggestions_tree->topLevelItem(0)) {
                entry->setFocus();
                entry->setCursorPosition(static_cast<int>(entry->text().size()));
                return true;
            }
        } else if (type == QEvent::FocusOut) {
            _schedule_hide();
        }
    } else if (suggestions_tree && watched == suggestions_tree->viewport()) {
        if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // After the tree's own handling has selected the row under the pointer.
            QTimer::singleShot(0, this, [this] {
                if (suggestions_visible() && suggestions_tree->currentItem())
                    _on_select();
            });
        }
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace merovan
