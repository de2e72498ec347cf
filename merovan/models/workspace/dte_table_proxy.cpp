#include "merovan/models/workspace/dte_table_proxy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "merovan/models/dte/search_cache.h"
#include "merovan/models/workspace/dte_table_model.h"
#include "merovan/utils/base/decimal.h"

namespace merovan {

DteTableProxy::DteTableProxy(QObject* parent) : QAbstractProxyModel(parent) {}

DteTableProxy::~DteTableProxy() = default;

void DteTableProxy::setSourceModel(QAbstractItemModel* source)
{
    beginResetModel();
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(source);
    table_ = qobject_cast<DteTableModel*>(source);
    if (source) {
        connect(source, &QAbstractItemModel::rowsInserted, this, &DteTableProxy::on_rows_inserted);
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, &DteTableProxy::on_rows_about_to_be_removed);
        connect(source, &QAbstractItemModel::rowsRemoved, this, &DteTableProxy::on_rows_removed);
        connect(source, &QAbstractItemModel::dataChanged, this, &DteTableProxy::on_data_changed);
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
        connect(source, &QAbstractItemModel::modelReset, this, [this] {
            rebuild_from_source();
            endResetModel();
        });
        connect(source, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    }
    rebuild_from_source();
    endResetModel();
}

void DteTableProxy::rebuild_from_source()
{
    const int rows = sourceModel() ? sourceModel()->rowCount() : 0;
    visible_.resize(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i)
        visible_[static_cast<std::size_t>(i)] = i;
    rebuild_inverse();
}

void DteTableProxy::rebuild_inverse()
{
    const int rows = sourceModel() ? sourceModel()->rowCount() : 0;
    position_.assign(static_cast<std::size_t>(rows), -1);
    for (std::size_t p = 0; p < visible_.size(); ++p)
        position_[static_cast<std::size_t>(visible_[p])] = static_cast<int>(p);
}

QModelIndex DteTableProxy::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex DteTableProxy::parent(const QModelIndex&) const
{
    return {};
}

int DteTableProxy::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int DteTableProxy::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

QModelIndex DteTableProxy::mapToSource(const QModelIndex& proxy) const
{
    if (!proxy.isValid() || !sourceModel() || proxy.row() >= static_cast<int>(visible_.size()))
        return {};
    return sourceModel()->index(visible_[static_cast<std::size_t>(proxy.row())], proxy.column());
}

QModelIndex DteTableProxy::mapFromSource(const QModelIndex& source) const
{
    if (!source.isValid() || source.row() >= static_cast<int>(position_.size()))
        return {};
    const int p = position_[static_cast<std::size_t>(source.row())];
    return p < 0 ? QModelIndex() : createIndex(p, source.column());
}

QVariant DteTableProxy::data(const QModelIndex& index, int role) const
{
    if ((role == Qt::BackgroundRole || role == Qt::ForegroundRole) && tag_style_ && index.isValid()) {
        const QString tag = QAbstractProxyModel::data(index, DteTableModel::TAG_ROLE).toString();
        return tag.isEmpty() ? QVariant() : tag_style_(tag, role);
    }
    return QAbstractProxyModel::data(index, role);
}

void DteTableProxy::on_rows_inserted(const QModelIndex& parent, int first, int last)
{
    if (parent.isValid())
        return;
    // Source rows are only appended (a fill); anything else is handled as a reset.
    if (first != static_cast<int>(position_.size())) {
        beginResetModel();
        rebuild_from_source();
        endResetModel();
        return;
    }
    const int at = static_cast<int>(visible_.size());
    beginInsertRows({}, at, at + (last - first));
    for (int r = first; r <= last; ++r) {
        position_.push_back(static_cast<int>(visible_.size()));
        visible_.push_back(r);
    }
    endInsertRows();
}

void DteTableProxy::on_rows_about_to_be_removed(const QModelIndex& parent, int first, int last)
{
    removing_.clear();
    if (parent.isValid())
        return;
    for (int r = first; r <= last && r < static_cast<int>(position_.size()); ++r)
        if (position_[static_cast<std::size_t>(r)] >= 0)
            removing_.push_back(position_[static_cast<std::size_t>(r)]);
    std::sort(removing_.begin(), removing_.end(), std::greater<>());
    // Each visible row is announced as it goes, highest first.
    for (int p : removing_) {
        beginRemoveRows({}, p, p);
        visible_.erase(visible_.begin() + p);
        rebuild_inverse();
        endRemoveRows();
    }
}

void DteTableProxy::on_rows_removed(const QModelIndex& parent, int first, int last)
{
    if (parent.isValid())
        return;
    const int count = last - first + 1;
    for (int& r : visible_)
        if (r > last)
            r -= count;
    removing_.clear();
    rebuild_inverse();
}

void DteTableProxy::on_data_changed(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                    const QList<int>& roles)
{
    for (int r = top_left.row(); r <= bottom_right.row(); ++r) {
        const QModelIndex first = mapFromSource(sourceModel()->index(r, top_left.column()));
        if (!first.isValid())
            continue;
        emit dataChanged(first, index(first.row(), bottom_right.column()), roles);
    }
}

void DteTableProxy::set_visible(std::vector<int> rows)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<QModelIndex> sources;
    sources.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& index : before)
        sources.push_back(mapToSource(index));
    visible_ = std::move(rows);
    rebuild_inverse();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& source : sources)
        after.push_back(mapFromSource(source));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void DteTableProxy::apply_filter(std::string_view query)
{
    if (!table_)
        return;
    const std::string normalized = SearchCache::normalize_query(query);
    const int rows = table_->rowCount();
    std::vector<int> next;
    next.reserve(static_cast<std::size_t>(rows));
    if (normalized.empty()) {
        for (int r = 0; r < rows; ++r)
            next.push_back(r);
        set_visible(std::move(next));
        return;
    }
    const SearchCache& texts = table_->search_texts();
    std::vector<char> matches(static_cast<std::size_t>(rows), 0);
    for (int r = 0; r < rows; ++r)
        matches[static_cast<std::size_t>(r)] = texts.cached_normalized_match(table_->id_at(r), normalized) ? 1 : 0;
    // Shown rows that still match keep their order; matching hidden rows follow.
    for (int r : visible_)
        if (matches[static_cast<std::size_t>(r)])
            next.push_back(r);
    for (int r = 0; r < rows; ++r)
        if (matches[static_cast<std::size_t>(r)] && position_[static_cast<std::size_t>(r)] < 0)
            next.push_back(r);
    set_visible(std::move(next));
}

namespace {

// The value a cell sorts by: amounts as decimals, issue dates as (year,
// month, day), every other column as its text. A cell that does not read
// as its column's kind sorts before every value, as an empty text does.
struct SortKey {
    enum class Kind { text, amount, date };
    static Kind kind_of(std::size_t column)
    {
        if (column >= COL_NET_AMOUNT && column <= COL_TOTAL)
            return Kind::amount;
        return column == COL_ISSUE_DATE ? Kind::date : Kind::text;
    }
    static std::optional<std::array<int, 3>> date_of(std::string_view text)
    {
        // "YYYY-MM-DD"
        if (text.size() != 10 || text[4] != '-' || text[7] != '-')
            return std::nullopt;
        std::array<int, 3> out{};
        const std::pair<std::size_t, std::size_t> parts[] = {{0, 4}, {5, 2}, {8, 2}};
        for (std::size_t i = 0; i < 3; ++i) {
            const char* first = text.data() + parts[i].first;
            const char* last = first + parts[i].second;
            const auto [end, error] = std::from_chars(first, last, out[i]);
            if (error != std::errc() || end != last)
                return std::nullopt;
        }
        return out;
    }

    Kind kind;
    const std::string* text = nullptr;
    std::optional<Decimal> amount;
    std::optional<std::array<int, 3>> date;

    SortKey(Kind k, const std::string& t) : kind(k), text(&t)
    {
        if (kind == Kind::amount)
            amount = Decimal::from_string(t);
        else if (kind == Kind::date)
            date = date_of(t);
    }
    // <0, 0, >0
    int compare(const SortKey& other) const
    {
        switch (kind) {
        case Kind::amount:
            if (amount.has_value() != other.amount.has_value())
                return amount.has_value() ? 1 : -1;
            if (amount && *amount != *other.amount)
                return *amount < *other.amount ? -1 : 1;
            return 0;
        case Kind::date:
            if (date.has_value() != other.date.has_value())
                return date.has_value() ? 1 : -1;
            if (date && *date != *other.date)
                return *date < *other.date ? -1 : 1;
            return 0;
        case Kind::text:
            break;
        }
        return text->compare(*other.text) < 0 ? -1 : (*text == *other.text ? 0 : 1);
    }
};

}  // namespace

void DteTableProxy::sort_by_column(int column, bool descending)
{
    if (!table_ || column < 0)
        return;
    const auto column_index = static_cast<std::size_t>(column);
    const SortKey::Kind kind = SortKey::kind_of(column_index);
    static const std::string empty;
    // One key per shown row, read once.
    std::vector<std::pair<int, SortKey>> keyed;
    keyed.reserve(visible_.size());
    for (int r : visible_) {
        const auto& values = table_->values_at(r);
        keyed.emplace_back(r, SortKey(kind, column_index < values.size() ? values[column_index] : empty));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        const int by_value = a.second.compare(b.second);
        if (by_value != 0)
            return descending ? by_value > 0 : by_value < 0;
        const std::string& ia = table_->id_at(a.first);
        const std::string& ib = table_->id_at(b.first);
        return descending ? ib < ia : ia < ib;
    });
    std::vector<int> next;
    next.reserve(keyed.size());
    for (const auto& [r, key] : keyed)
        next.push_back(r);
    set_visible(std::move(next));
}

std::vector<std::string> DteTableProxy::visible_ids() const
{
    std::vector<std::string> out;
    if (!table_)
        return out;
    out.reserve(visible_.size());
    for (int r : visible_)
        out.push_back(table_->id_at(r));
    return out;
}

bool DteTableProxy::is_visible(std::string_view id) const
{
    return visible_row_of(id) >= 0;
}

int DteTableProxy::visible_row_of(std::string_view id) const
{
    if (!table_)
        return -1;
    const int r = table_->row_of(id);
    return r < 0 || r >= static_cast<int>(position_.size()) ? -1 : position_[static_cast<std::size_t>(r)];
}

}  // namespace merovan
