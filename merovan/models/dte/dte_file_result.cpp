/*
 * Flattens one result record into a JSON object in a single pass, leaving the record unchanged.
 */
#include "merovan/models/dte/dte_file_result.h"

namespace merovan {

Json DteFileResult::to_json() const
{
    Json row = Json::object();
    row["file_path"] = file_path;
    row["codigo_generacion"] = codigo_generacion;
    row["contributor"] = contributor;
    row["name_business"] = name_business;
    row["tipo_dte"] = tipo_dte;
    row["status"] = status;
    // A missing id becomes an empty text, so the key is still present but its value can differ in
    // type from row to row.
    row["business_id"] = business_id ? JsonUtils::from_big_int(*business_id) : Json("");
    row["year"] = year;
    row["month"] = month;
    row["resumen"] = resumen ? Json(resumen->to_string()) : Json("");
    row["date"] = date;
    row["new_contributor"] = new_contributor;
    if (message)
        row["message"] = *message;
    if (existing_period)
        row["existing_period"] = *existing_period;
    if (fecha_emision)
        row["fecha_emision"] = *fecha_emision;
    return row;
}

}  // namespace merovan
