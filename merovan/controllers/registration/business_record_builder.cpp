#include "merovan/controllers/registration/business_record_builder.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <tuple>

#include "merovan/models/catalogue/catalogos.h"
#include "merovan/utils/base/utils_model.h"

namespace merovan {

namespace {

QString q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool all_digits_of_length(const std::string& text, std::initializer_list<std::size_t> lengths)
{
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return text.empty() || std::find(lengths.begin(), lengths.end(), text.size()) != lengths.end();
}

bool all_zeros(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '0'; });
}

}  // namespace

const std::vector<std::pair<std::string, std::vector<std::string>>>& BusinessRecordBuilder::THEMES_BY_STYLE()
{
    static const std::vector<std::pair<std::string, std::vector<std::string>>> themes{
        {"dark", {"solar", "superhero", "darkly", "cyborg", "vapor"}},
        {"light",
         {"litera", "cosmo", "flatly", "journal", "lumen", "minty", "pulse", "sandstone", "united", "yeti", "morph",
          "simplex", "cerculean"}}};
    return themes;
}

const std::vector<std::string>& BusinessRecordBuilder::themes_of(std::string_view style)
{
    for (const auto& [name, themes] : THEMES_BY_STYLE())
        if (name == style)
            return themes;
    return THEMES_BY_STYLE()[1].second;
}

std::string BusinessRecordBuilder::name_for_style(std::string_view style, std::string_view chosen_name)
{
    const std::vector<std::string>& names = themes_of(style.empty() ? DEFAULT_THEME_STYLE : style);
    if (std::find(names.begin(), names.end(), chosen_name) != names.end())
        return std::string(chosen_name);
    return names.front();
}

std::pair<std::string, std::string> BusinessRecordBuilder::initial_theme(std::string_view stored_name,
                                                                         std::string_view stored_style)
{
    const std::string style(stored_style.empty() ? DEFAULT_THEME_STYLE : stored_style);
    const std::string name(stored_name.empty() ? DEFAULT_THEME_NAME : stored_name);
    return {style, name_for_style(style, name)};
}

std::string BusinessRecordBuilder::clean_document(std::string_view number)
{
    return UtilsModel::remove_spaces_and_hyphens(q(number).trimmed().toStdString());
}

BusinessRecordBuilder::DocumentsCheck BusinessRecordBuilder::check_documents(std::string& nrc, std::string& nit,
                                                                             std::string& dui)
{
    nrc = clean_document(nrc);
    nit = clean_document(nit);
    dui = clean_document(dui);
    auto refuse = [](const char* id) {
        DocumentsCheck check;
        check.id_name = id;
        check.refusal = FormRefusal{"invalid_id_format"};
        return check;
    };
    if (!std::all_of(nrc.begin(), nrc.end(), [](char c) { return c >= '0' && c <= '9'; }) || all_zeros(nrc))
        return refuse("NRC");
    if (!all_digits_of_length(nit, {14, 17, 9, 10}) || all_zeros(nit))
        return refuse("NIT");
    if (!all_digits_of_length(dui, {9, 10}))
        return refuse("DUI");
    if (nrc.empty() && nit.empty()) {
        DocumentsCheck check;
        check.refusal = FormRefusal{"at_least_one_document_is_required"};
        return check;
    }
    return {};
}

std::string BusinessRecordBuilder::business_document(std::string_view nrc, std::string_view nit, std::string_view dui)
{
    for (std::string_view number : {nrc, nit, dui})
        if (!number.empty())
            return std::string(number);
    return {};
}

std::optional<std::string> BusinessRecordBuilder::activity_description(std::string_view code)
{
    const auto* entry = Catalogos::ACTIVIDAD_ECONOMICA.find(code);
    if (!entry)
        return std::nullopt;
    return std::string(entry->description);
}

std::optional<std::string> BusinessRecordBuilder::activity_code_for(std::string_view description)
{
    const QString wanted = q(description).trimmed();
    if (wanted.isEmpty())
        return std::nullopt;
    for (const auto& entry : Catalogos::ACTIVIDAD_ECONOMICA)
        if (q(entry.description).compare(wanted, Qt::CaseInsensitive) == 0)
            return std::string(entry.code);
    return std::nullopt;
}

std::pair<std::string, std::string> BusinessRecordBuilder::loaded_activity(std::string_view code,
                                                                           std::string_view description)
{
    std::string out_code(code);
    std::string out_description(description);
    if (!out_code.empty() && out_description.empty())
        out_description = activity_description(out_code).value_or(std::string());
    else if (out_code.empty() && !out_description.empty())
        out_code = activity_code_for(out_description).value_or(std::string());
    return {out_code, out_description};
}

Json BusinessRecordBuilder::create_dict(const BusinessForm& form)
{
    const std::string legal = UtilsModel::sanitize_string(form.name_legal, true);
    Json information = Json::object();
    information["name_legal"] = legal;
    information["name_business"] = form.name_business;
    information["phone_number"] = form.phone_number;
    information["cellphone_number"] = form.cellphone_number;
    information["economic_activity_code"] = form.economic_activity_code;
    information["business_line"] = form.business_line;
    information["email_accounts"] = form.email_accounts.is_object() ? form.email_accounts : Json::object();

    Json documents = Json::array();
    for (const auto& [type, number] : {std::pair{NRC_TYPE, &form.nrc}, std::pair{NIT_TYPE, &form.nit},
                                       std::pair{DUI_TYPE, &form.dui}})
        if (!number->empty())
            documents.push_back(
                Json{{"document_type", std::string(type)}, {"document_number", *number}, {"document_name", legal}});

    Json record = Json::object();
    record["business_information"] = std::move(information);
    record["location"] = form.location.is_object() ? form.location : Json::object();
    record["documents"] = std::move(documents);
    record["theme"] = Json{{"name", form.theme_name.empty() ? std::string(DEFAULT_THEME_NAME) : form.theme_name},
                           {"style", form.theme_style.empty() ? std::string(DEFAULT_THEME_STYLE) : form.theme_style}};
    // Always written: an emptied field must remove a stored key.
    record["service_key"] = q(form.service_key).trimmed().toStdString();
    return record;
}

BusinessForm BusinessRecordBuilder::loaded_form(const Json& record)
{
    BusinessForm form;
    const Json* information = JsonUtils::find(record, "business_information");
    const Json info = information && information->is_object() ? *information : Json::object();
    form.name_legal = JsonUtils::get_string(info, "name_legal");
    form.name_business = JsonUtils::get_string(info, "name_business");
    form.phone_number = JsonUtils::get_string(info, "phone_number");
    form.cellphone_number = JsonUtils::get_string(info, "cellphone_number");
    std::tie(form.economic_activity_code, form.business_line) = loaded_activity(
        JsonUtils::get_string(info, "economic_activity_code"), JsonUtils::get_string(info, "business_line"));
    if (const Json* accounts = JsonUtils::find(info, "email_accounts"); accounts && accounts->is_object())
        form.email_accounts = *accounts;
    if (const Json* location = JsonUtils::find(record, "location"); location && location->is_object())
        form.location = *location;
    if (const Json* documents = JsonUtils::find(record, "documents"); documents && documents->is_array())
        for (const Json& document : *documents) {
            const std::string type = JsonUtils::get_string(document, "document_type");
            std::string number = JsonUtils::get_string(document, "document_number");
            if (type == NRC_TYPE)
                form.nrc = std::move(number);
            else if (type == NIT_TYPE)
                form.nit = std::move(number);
            else if (type == DUI_TYPE)
                form.dui = std::move(number);
        }
    if (const Json* theme = JsonUtils::find(record, "theme"); theme && theme->is_object()) {
        form.theme_name = JsonUtils::get_string(*theme, "name");
        form.theme_style = JsonUtils::get_string(*theme, "style", DEFAULT_THEME_STYLE);
    }
    form.service_key = JsonUtils::get_string(record, "service_key");
    return form;
}

}  // namespace merovan
