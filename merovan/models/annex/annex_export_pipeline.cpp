/*
 * Turns the rows of the annex sheet into rows ready for export, or into nothing when a check fails
 * or the user declines a question. generate_rows drives a run: it copies the rows, drops the empty
 * and incomplete ones, checks the dropdown cells and reduces them to their ids, and ends with the
 * physical document check. CSV runs add the duplicate, document exclusivity and third-party steps
 * along the way. Questions and errors go through the prompts, and the steps share the no_data_
 * flag, which keeps the no-data message from showing twice in one run.
 */
#include "merovan/models/annex/annex_export_pipeline.h"

#include <QString>

#include <algorithm>

#include "merovan/models/annex/annex_kind.h"
#include "merovan/models/annex/dgii_document_rules.h"
#include "merovan/utils/base/text_format_utils.h"

namespace merovan {

namespace {

std::string fmt(const std::string& text, TextFormatUtils::NamedValues values)
{
    return TextFormatUtils::format(text, values);
}

// A null cell reads as empty text, so callers can pass a cell that a short row does not have and
// test only for emptiness.
std::string trimmed(const AnnexCell* cell)
{
    return cell ? AnnexCellUtils::trimmed_text(*cell) : std::string();
}

std::string join(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (const std::string& p : parts) {
        // The separator depends on the text built so far, not on the part's index. An empty part
        // after the first text still gets one, which is how the dialogs make blank lines: "found",
        // "", "row 1" joined by a newline leaves one blank line between them.
        if (!out.empty())
            out += separator;
        out += p;
    }
    return out;
}

std::string without_hyphens(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

}  // namespace

AnnexExportPipeline::AnnexExportPipeline(const SheetModel& sheet, TextLookup texts, AnnexExportPrompts& prompts)
    : sheet_(sheet), texts_(std::move(texts)), prompts_(prompts)
{
}

// Without a lookup the key itself is shown, so messages still appear, only untranslated.
std::string AnnexExportPipeline::text(std::string_view key) const
{
    return texts_ ? texts_(key) : std::string(key);
}

// Makes differently typed forms of one document number compare equal: "ab-12 3" and "AB123" both
// give "AB123". A null cell, or one holding only hyphens and blanks, gives empty text, which the
// duplicate rules read as no number.
std::string AnnexExportPipeline::normalize_document_id(const AnnexCell* cell)
{
    if (!cell)
        return {};
    std::string out;
    for (char c : AnnexCellUtils::text(*cell))
        if (c != '-' && c != ' ' && c != '\t' && c != '\r' && c != '\n')
            out.push_back(c);
    // The upper-casing goes through QString so that letters outside ASCII, held as several UTF-8
    // bytes, are converted as whole characters.
    return QString::fromStdString(out).toUpper().toStdString();
}

// Only "csv" is narrowed to the visible columns, in the order visible_columns gives them; other
// file types get the full rows. The result is a copy, so later steps can rewrite cells without
// touching the sheet's own rows.
AnnexRows AnnexExportPipeline::sheet_rows(std::string_view file_type) const
{
    const AnnexRows& all = sheet_.row_data();
    if (file_type != "csv")
        return all;
    const std::vector<int> columns = sheet_.visible_columns();
    AnnexRows out;
    out.reserve(all.size());
    for (const AnnexRow& row : all) {
        AnnexRow r;
        r.reserve(columns.size());
        // A visible column beyond the end of a short row adds no cell, so the output rows can
        // differ in length and later steps must check the size before indexing.
        for (int c : columns)
            if (static_cast<std::size_t>(c) < row.size())
                r.push_back(row[static_cast<std::size_t>(c)]);
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<AnnexRows> AnnexExportPipeline::generate_rows(std::string_view file_type)
{
    // The flag lasts for one run. Left over from an earlier run, it would silence the no-data
    // message of this one.
    no_data_ = false;
    AnnexRows rows = sheet_rows(file_type);
    std::optional<AnnexRows> result;
    if (file_type == "csv") {
        result = process_validate_data(std::move(rows));
    } else {
        // Other file types take a shorter path than CSV: there is no duplicate question, no
        // document exclusivity check and no cleaning of third-party fields.
        sheet_.ensure_annex_number_for_rows(rows);
        AnnexRows kept = filter_empty_rows(rows);
        if (!kept.empty() && validate_dropdown_values(kept)) {
            format_dropdown_values(kept);
            result = std::move(kept);
        } else if (kept.empty()) {
            result = AnnexRows{};
        }
    }
    // An empty result never leaves this method as a value, so a caller that receives rows has at
    // least one.
    if (!result || result->empty()) {
        show_no_data_error();
        return std::nullopt;
    }
    // This runs last, on rows whose dropdown cells already hold bare ids, and it shows its own
    // warning when it fails.
    if (!validate_all_physical_documents_for_generation(*result))
        return std::nullopt;
    return result;
}

// Gives empty rows when nothing is left or the user declines the duplicates, and nothing when a
// check has failed and shown its error. Each step works on what the one before it kept, so row
// numbers in the messages count the filtered rows.
std::optional<AnnexRows> AnnexExportPipeline::process_validate_data(AnnexRows rows)
{
    sheet_.ensure_annex_number_for_rows(rows);
    rows = filter_empty_rows(rows);
    if (rows.empty())
        return AnnexRows{};
    const std::vector<DuplicateGroup> duplicates = find_duplicate_rows(rows);
    // Agreeing keeps the duplicates in the export; no row is removed here.
    if (!duplicates.empty() && !handle_duplicate_rows_dialog(duplicates))
        return AnnexRows{};
    if (!validate_document_exclusivity(rows))
        return std::nullopt;
    if (!validate_dropdown_values(rows))
        return std::nullopt;
    // Cells are reduced to ids only after validation, so each id written here is known to be among
    // the column's options.
    format_dropdown_values(rows);
    if (sheet_.annex() == annex_keys::THIRD_PARTIES && !clean_fields_sales_for_domiciled_third_parties(rows))
        return std::nullopt;
    return rows;
}

// Drops empty rows silently, and incomplete ones only with the user's consent. An empty result
// means the user has already been told or has declined, so callers need only test for emptiness.
AnnexRows AnnexExportPipeline::filter_empty_rows(const AnnexRows& rows)
{
    if (rows.empty()) {
        show_no_data_error();
        return {};
    }
    AnnexRows kept;
    for (const AnnexRow& row : rows)
        if (!sheet_.is_row_empty(row))
            kept.push_back(row);
    if (kept.empty()) {
        show_no_data_error();
        return {};
    }
    const std::vector<PartialRow> partial = find_partial_rows(kept);
    if (partial.empty())
        return kept;
    // When every remaining row is incomplete, leaving them out would export nothing, so the
    // question is skipped.
    if (partial.size() == kept.size()) {
        show_no_data_error();
        return {};
    }
    if (!handle_partial_rows_dialog(partial)) {
        no_data_ = true;  // declined: nothing more to say
        return {};
    }
    AnnexRows complete;
    // Both lists run in ascending order, so one cursor is enough. With four kept rows and partial
    // positions 2 and 4, indexes 1 and 3 are skipped and indexes 0 and 2 are moved to the result.
    std::size_t next = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (next < partial.size() && partial[next].position == static_cast<int>(i) + 1) {
            ++next;
            continue;
        }
        complete.push_back(std::move(kept[i]));
    }
    if (complete.empty())
        show_no_data_error();
    return complete;
}

// Positions count from 1 within the rows passed in. filter_empty_rows relies on that and on their
// ascending order when it removes the partial rows.
std::vector<PartialRow> AnnexExportPipeline::find_partial_rows(const AnnexRows& rows) const
{
    std::vector<PartialRow> out;
    const AnnexHeaders& headers = sheet_.headers();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<int> missing;
        if (!sheet_.is_row_partial(rows[i], &missing))
            continue;
        PartialRow p;
        p.position = static_cast<int>(i) + 1;
        // A partial row with no missing column listed gets the numeric reason instead. A missing
        // column without a header is named by its letter.
        if (!missing.empty()) {
            std::vector<std::string> names;
            for (int c : missing)
                names.push_back(static_cast<std::size_t>(c) < headers.size() ? headers[static_cast<std::size_t>(c)]
                                                                              : AnnexSheetConfig::column_letter(c));
            p.reason = fmt(text("partial_rows_required_empty"), {{"columns", join(names, ", ")}});
        } else {
            p.reason = text("partial_rows_numeric_empty");
        }
        out.push_back(std::move(p));
    }
    return out;
}

bool AnnexExportPipeline::handle_partial_rows_dialog(const std::vector<PartialRow>& partial)
{
    std::vector<std::string> lines;
    lines.push_back(fmt(text("partial_rows_found"), {{"count", std::to_string(partial.size())}}));
    lines.push_back("");
    // The list is cut at MAX_LISTED to keep the dialog short, while the count in the first line
    // covers all partial rows and a closing line gives the number left out.
    for (std::size_t i = 0; i < partial.size() && i < MAX_LISTED; ++i)
        lines.push_back(fmt(text("partial_rows_row_prefix"),
                            {{"row", std::to_string(partial[i].position)}, {"reason", partial[i].reason}}));
    if (partial.size() > MAX_LISTED)
        lines.push_back(fmt(text("partial_rows_more"), {{"count", std::to_string(partial.size() - MAX_LISTED)}}));
    lines.push_back("");
    lines.push_back(text("partial_rows_confirm"));
    return prompts_.ask(text("partial_rows_title"), join(lines, "\n"));
}

namespace {

std::string shown_or_dash(const AnnexCell* cell)
{
    const std::string t = trimmed(cell);
    return t.empty() ? std::string("—") : t;
}

std::string pair_text(const AnnexCell* a, const AnnexCell* b)
{
    return shown_or_dash(a) + " ~ " + shown_or_dash(b);
}

// True for an empty or null cell too, because all_of holds on empty text. "0.00" becomes "000" and
// passes; "1,000" becomes "1000" and does not.
bool zero_like(const AnnexCell* cell)
{
    std::string t = trimmed(cell);
    t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == ',' || c == '.'; }), t.end());
    // Removing commas and dots can expose blanks at the edge: "0 ," leaves "0 ", whose space would
    // fail the zero test.
    t = AnnexCellUtils::trimmed_text(AnnexCell(t));
    // "0", and the zeros of "0.00" or "000" that a typed number leaves.
    return std::all_of(t.begin(), t.end(), [](char c) { return c == '0'; });
}

// Rows are compared by key, built from normalized numbers, while shown keeps the cell text as
// entered for the dialog.
struct DuplicateKey {
    std::string key;
    std::string shown;
};

// The key a row is grouped by under the sheet's duplicate rule, and how the
// group shows it; nothing for a row the rule does not look at.
std::optional<DuplicateKey> duplicate_key(const DuplicateCheckColumns& d, const AnnexRow& row)
{
    auto at = [&](int c) { return AnnexCellUtils::at(row, static_cast<std::size_t>(c)); };
    auto id = [&](int c) { return AnnexExportPipeline::normalize_document_id(at(c)); };
    switch (d.rule) {
    case DuplicateCheckColumns::Rule::none:
        break;
    case DuplicateCheckColumns::Rule::single: {
        if (row.size() <= static_cast<std::size_t>(d.doc_number_col))
            break;
        const std::string key = id(d.doc_number_col);
        if (!key.empty())
            return DuplicateKey{"s:" + key, shown_or_dash(at(d.doc_number_col))};
        break;
    }
    case DuplicateCheckColumns::Rule::pair: {
        // The row must reach the further of the two columns: with columns 3 and 5 it needs at
        // least six cells.
        if (row.size() <= static_cast<std::size_t>(std::max(d.doc_number_col_del, d.doc_number_col_al)))
            break;
        const std::string a = id(d.doc_number_col_del);
        const std::string b = id(d.doc_number_col_al);
        if (a.empty() && b.empty())
            break;
        // The \x1f between the parts keeps pairs apart that would otherwise run together: "1" with
        // "23" and "12" with "3" give different keys.
        return DuplicateKey{"p:" + a + "\x1f" + b, pair_text(at(d.doc_number_col_del), at(d.doc_number_col_al))};
    }
    case DuplicateCheckColumns::Rule::invalidated: {
        if (row.size() < 10)
            break;
        const std::string doc_class = SheetModel::extract_option_id(trimmed(at(d.doc_class_col)));
        // The order of these tests decides the grouping. With both preprinted bounds empty or zero
        // the generation code counts, whatever the class; otherwise the form class uses its own
        // number pair, and other classes use the preprinted range. The g:, f: and c: prefixes stop
        // equal numbers of different kinds from matching.
        if (zero_like(at(d.preprinted_from_col)) && zero_like(at(d.preprinted_to_col))) {
            const std::string code = id(d.generation_code_col);
            if (!code.empty())
                return DuplicateKey{"g:" + code, shown_or_dash(at(d.generation_code_col))};
        } else if (doc_class == d.form_class_value) {
            const std::string a = id(d.doc_number_col_del);
            const std::string b = id(d.doc_number_col_al);
            if (!a.empty() || !b.empty())
                return DuplicateKey{"f:" + a + "\x1f" + b,
                                    pair_text(at(d.doc_number_col_del), at(d.doc_number_col_al))};
        } else {
            const std::string a = id(d.preprinted_from_col);
            const std::string b = id(d.preprinted_to_col);
            return DuplicateKey{"c:" + a + "\x1f" + b, pair_text(at(d.preprinted_from_col), at(d.preprinted_to_col))};
        }
        break;
    }
    }
    return std::nullopt;
}

}  // namespace

std::vector<DuplicateGroup> AnnexExportPipeline::find_duplicate_rows(const AnnexRows& rows) const
{
    const DuplicateCheckColumns& d = sheet_.config().duplicates;
    if (d.rule == DuplicateCheckColumns::Rule::none)
        return {};
    struct Group {
        std::vector<int> positions;
        std::string shown;
    };
    // The map sorts by key, so this list remembers the order in which keys first appear. Keys A,
    // B, A give one group for A with positions 1 and 3; B has a single row and is left out.
    std::vector<std::string> order;
    std::map<std::string, Group> groups;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::optional<DuplicateKey> found = duplicate_key(d, rows[i]);
        if (!found)
            continue;
        auto [it, inserted] = groups.try_emplace(found->key);
        if (inserted) {
            order.push_back(found->key);
            it->second.shown = std::move(found->shown);
        }
        it->second.positions.push_back(static_cast<int>(i) + 1);
    }
    std::vector<DuplicateGroup> out;
    for (const std::string& key : order) {
        Group& g = groups[key];
        if (g.positions.size() >= 2)
            out.push_back({std::move(g.positions), std::move(g.shown)});
    }
    return out;
}

bool AnnexExportPipeline::handle_duplicate_rows_dialog(const std::vector<DuplicateGroup>& duplicates)
{
    std::vector<std::string> lines;
    lines.push_back(fmt(text("duplicate_rows_found"), {{"count", std::to_string(duplicates.size())}}));
    lines.push_back("");
    for (std::size_t i = 0; i < duplicates.size() && i < MAX_LISTED; ++i) {
        std::vector<std::string> rows;
        for (int p : duplicates[i].positions)
            rows.push_back(std::to_string(p));
        lines.push_back(fmt(text("duplicate_rows_row_prefix"),
                            {{"rows", join(rows, ", ")}, {"doc_number", duplicates[i].doc_number}}));
    }
    if (duplicates.size() > MAX_LISTED)
        lines.push_back(fmt(text("duplicate_rows_more"), {{"count", std::to_string(duplicates.size() - MAX_LISTED)}}));
    lines.push_back("");
    lines.push_back(text("duplicate_rows_confirm"));
    return prompts_.ask(text("duplicate_rows_title"), join(lines, "\n"));
}

bool AnnexExportPipeline::validate_document_exclusivity(const AnnexRows& rows)
{
    const DgiiFieldMap& map = sheet_.dgii_field_map();
    // The first column found wins, looking through nit, then nrc, then nit_or_nrc. An annex
    // lacking either side of the comparison has nothing to check and passes.
    std::vector<int> nit_columns = map.nit;
    nit_columns.insert(nit_columns.end(), map.nrc.begin(), map.nrc.end());
    nit_columns.insert(nit_columns.end(), map.nit_or_nrc.begin(), map.nit_or_nrc.end());
    if (map.dui.empty() || nit_columns.empty())
        return true;
    const int dui = map.dui.front();
    const int nit = nit_columns.front();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string dui_text = trimmed(AnnexCellUtils::at(rows[i], static_cast<std::size_t>(dui)));
        const std::string nit_text = trimmed(AnnexCellUtils::at(rows[i], static_cast<std::size_t>(nit)));
        // Equal emptiness is the error: both cells empty means a missing document, both filled a
        // conflict. Exactly one must be filled, and the first row that breaks this ends the check.
        if (!dui_text.empty() == !nit_text.empty()) {
            const char* key = dui_text.empty() ? "missing_document_error" : "document_conflict_error";
            prompts_.error(text("validation_error"),
                           fmt(text(key), {{"row", std::to_string(i + 1)},
                                           {"col_dui", AnnexSheetConfig::column_letter(dui)},
                                           {"col_nit", AnnexSheetConfig::column_letter(nit)}}));
            return false;
        }
    }
    return true;
}

std::map<int, std::set<std::string>> AnnexExportPipeline::get_columns_dropdown_indexes() const
{
    std::map<int, std::set<std::string>> out;
    for (const SheetDropdown& d : sheet_.config().dropdowns) {
        // The entry is created even when no option yields an id, so validate_dropdown_values can
        // call at() without throwing. Dropdowns that share a column merge their ids.
        std::set<std::string>& ids = out[d.column];
        for (const std::string& option : d.options)
            if (const std::string id = SheetModel::extract_option_id(option); !id.empty())
                ids.insert(id);
    }
    return out;
}

bool AnnexExportPipeline::validate_dropdown_values(const AnnexRows& rows)
{
    const auto ids = get_columns_dropdown_indexes();
    const AnnexHeaders& headers = sheet_.headers();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (const SheetDropdown& d : sheet_.config().dropdowns) {
            const std::string id =
                SheetModel::extract_option_id(trimmed(AnnexCellUtils::at(rows[i], static_cast<std::size_t>(d.column))));
            const std::set<std::string>& allowed = ids.at(d.column);
            // An empty cell fails like an unknown id, so every dropdown column must be filled in
            // every exported row.
            if (!id.empty() && allowed.count(id))
                continue;
            std::string column = std::to_string(d.column + 1);
            if (static_cast<std::size_t>(d.column) < headers.size()) {
                const std::string header = AnnexCellUtils::trimmed_text(AnnexCell(headers[static_cast<std::size_t>(d.column)]));
                if (!header.empty())
                    column += " (" + header + ")";
            }
            prompts_.error("Error", text("annex_missing_fields_error") + "\n" +
                                        fmt(text("annex_field_error_location"),
                                            {{"row", std::to_string(i + 1)}, {"column", column}}));
            return false;
        }
    }
    return true;
}

void AnnexExportPipeline::format_dropdown_values(AnnexRows& rows) const
{
    for (AnnexRow& row : rows)
        for (const SheetDropdown& d : sheet_.config().dropdowns)
            if (static_cast<std::size_t>(d.column) < row.size())
                row[static_cast<std::size_t>(d.column)] =
                    SheetModel::extract_option_id(AnnexCellUtils::text(row[static_cast<std::size_t>(d.column)]));
}

bool AnnexExportPipeline::clean_fields_sales_for_domiciled_third_parties(AnnexRows& rows)
{
    const int series = AnnexSheetConfig::column_index("J");
    const int resolution = AnnexSheetConfig::column_index("K");
    const int number = AnnexSheetConfig::column_index("L");
    const int date = AnnexSheetConfig::column_index("M");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        AnnexRow& row = rows[i];
        // Hyphens go before the emptiness check, so a cell holding only "-" becomes empty and is
        // reported as incomplete.
        for (int c : {resolution, number})
            if (static_cast<std::size_t>(c) < row.size())
                row[static_cast<std::size_t>(c)] = without_hyphens(AnnexCellUtils::text(row[static_cast<std::size_t>(c)]));
        for (int c : {series, resolution, number, date}) {
            if (!trimmed(AnnexCellUtils::at(row, static_cast<std::size_t>(c))).empty())
                continue;
            prompts_.error("Error", fmt(text("please_complete_all_annex_fields"), {{"row", std::to_string(i + 1)}}));
            return false;
        }
    }
    return true;
}

bool AnnexExportPipeline::validate_all_physical_documents_for_generation(const AnnexRows& rows)
{
    if (sheet_.headers().empty() || !sheet_.config().class_in_column_b)
        return true;
    const auto& physical = DgiiDocumentRules::PHYSICAL_DOCUMENT_RULES.physical_classes;
    std::vector<std::string> blocks;
    std::size_t failing = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const AnnexRow& row = rows[i];
        if (row.size() < 2)
            continue;
        const std::string doc_class =
            SheetModel::normalize_option_id(SheetModel::extract_option_id(AnnexCellUtils::text(row[1])));
        // Only classes on the physical list are checked; rows of other classes pass untouched.
        if (std::find(physical.begin(), physical.end(), doc_class) == physical.end())
            continue;
        const PhysicalRowCheck check = DgiiDocumentRules::validate_physical_document_row(sheet_.annex(), row);
        if (check.valid)
            continue;
        // Counting goes on after the list is full, so the closing line can give the exact number
        // of failing rows not shown. Unlike the dropdown check, this one goes through all rows and
        // reports them in a single warning.
        ++failing;
        if (blocks.size() >= MAX_LISTED)
            continue;
        std::string block = text("row") + " " + std::to_string(i + 1) + ":";
        for (const std::string& e : check.errors)
            block += "\n  • " + e;
        blocks.push_back(std::move(block));
    }
    if (failing == 0)
        return true;
    std::string message = join(blocks, "\n\n");
    if (failing > MAX_LISTED)
        message += "\n\n" + fmt(text("physical_rows_more_errors"), {{"count", std::to_string(failing - MAX_LISTED)}});
    prompts_.warning(text("document_validation_title"), message);
    return false;
}

// filter_empty_rows and generate_rows can both reach this for the same empty result; the flag lets
// only the first call show the message. Setting the flag beforehand, as a declined partial-rows
// question does, suppresses it altogether.
void AnnexExportPipeline::show_no_data_error()
{
    if (no_data_)
        return;
    prompts_.error("Error", text("file_generation_failed_no_data"));
    no_data_ = true;
}

}  // namespace merovan
