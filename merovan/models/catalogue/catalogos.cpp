/*
 * Defines two small constant tables and turns territory codes into display labels. The three label
 * functions scan EL_SALVADOR down to the level they need, and _build_label joins the code with the
 * name found.
 */
#include "merovan/models/catalogue/catalogos.h"

// EL_SALVADOR, ACTIVIDAD_ECONOMICA and PAISES are generated at build time from
// resources/catalogs (see cmake/catalog_tables.cpp).

namespace merovan {

namespace {

constexpr Catalogos::CodigoNombre paises_ca[] = {
    {"SV", "El Salvador"}, {"GT", "Guatemala"}, {"HN", "Honduras"}, {"NI", "Nicaragua"}, {"CR", "Costa Rica"},
};

constexpr Catalogos::CodigoNombre cat_011_tipo_item[] = {
    {"1", "Bienes"},
    {"2", "Servicios"},
    {"3", "Ambos (Bienes y Servicios, incluye los dos inherente a los Productos o servicios)"},
    {"4", "Otros tributos por ítem."},
};

}  // namespace

// The table holds only a span, so its array must have static storage. constinit guarantees
// compile-time initialization, which lets static initializers elsewhere use the table.
constinit const ConstantTable<Catalogos::CodigoNombre, &Catalogos::CodigoNombre::code> Catalogos::PAISES_CA{paises_ca};
constinit const ConstantTable<Catalogos::CodigoNombre, &Catalogos::CodigoNombre::code> Catalogos::CAT_011_TIPO_ITEM{
    cat_011_tipo_item};

// The 3 is the length of " - ": "SV" and "El Salvador" reserve 2 + 3 + 11 = 16 characters. Two
// empty texts give an empty label.
std::string Catalogos::_build_label(std::string_view code, std::string_view name)
{
    if (!code.empty() && !name.empty()) {
        std::string label;
        label.reserve(code.size() + 3 + name.size());
        label.append(code).append(" - ").append(name);
        return label;
    }
    return std::string(name.empty() ? code : name);
}

// Scans by hand because the table's own find is keyed by name, not by code.
std::string Catalogos::get_dept_label_from_code(std::string_view code)
{
    if (code.empty())
        return {};
    for (const Departamento& dept : EL_SALVADOR)
        if (dept.code == code)
            return _build_label(code, dept.name);
    return std::string(code);
}

// Municipalities are nested in departments, so all departments are searched until the first match.
std::string Catalogos::get_mun_label_from_code(std::string_view code)
{
    if (code.empty())
        return {};
    for (const Departamento& dept : EL_SALVADOR)
        for (const Municipio& mun : dept.municipios)
            if (mun.code == code)
                return _build_label(code, mun.name);
    return std::string(code);
}

// Goes one level deeper and returns from all three loops at the first match.
std::string Catalogos::get_dist_label_from_code(std::string_view code)
{
    if (code.empty())
        return {};
    for (const Departamento& dept : EL_SALVADOR)
        for (const Municipio& mun : dept.municipios)
            for (const Distrito& dist : mun.distritos)
                if (dist.code == code)
                    return _build_label(code, dist.name);
    return std::string(code);
}

}  // namespace merovan
