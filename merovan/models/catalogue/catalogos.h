#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace merovan {

// A constant table kept in its own order and looked up by one text field of
// its entries (the first entry in table order wins). The tables are small
// enough that a scan costs less than building an index.
template <class Entry, std::string_view Entry::*Key>
class ConstantTable {
public:
    constexpr ConstantTable() = default;
    constexpr explicit ConstantTable(std::span<const Entry> entries) : entries_(entries) {}

    constexpr auto begin() const { return entries_.begin(); }
    constexpr auto end() const { return entries_.end(); }
    constexpr std::size_t size() const { return entries_.size(); }
    constexpr bool empty() const { return entries_.empty(); }
    constexpr const Entry& operator[](std::size_t i) const { return entries_[i]; }
    constexpr std::span<const Entry> entries() const { return entries_; }

    // The entry whose key is `key`, or nullptr.
    constexpr const Entry* find(std::string_view key) const
    {
        for (const Entry& e : entries_)
            if (e.*Key == key)
                return &e;
        return nullptr;
    }
    constexpr bool contains(std::string_view key) const { return find(key) != nullptr; }

private:
    std::span<const Entry> entries_;
};

// The program's constant reference tables: countries, Central-American country
// codes, item types of the DTE standard, the territory of El Salvador and the
// economic activities. The rows are compiled in from the data files under
// resources/catalogs; nothing writes them. All codes are texts, leading zeros
// kept, compared as texts.
class Catalogos {
public:
    Catalogos() = delete;

    struct CodigoNombre {
        std::string_view code;
        std::string_view name;
    };
    struct Distrito {
        std::string_view code;  // four digits
        std::string_view name;
    };
    struct Municipio {
        std::string_view name;
        std::string_view code;  // four digits
        std::span<const Distrito> distritos;
    };
    using Municipios = ConstantTable<Municipio, &Municipio::name>;
    struct Departamento {
        std::string_view name;
        std::string_view code;  // two digits
        Municipios municipios;
    };
    struct ActividadEconomica {
        std::string_view code;  // five digits
        std::string_view description;
    };

    // Country names in Spanish, El Salvador and its neighbours first.
    static const std::span<const std::string_view> PAISES;
    // ISO 3166-1 alpha-2 code -> name of the five Central-American countries.
    static const ConstantTable<CodigoNombre, &CodigoNombre::code> PAISES_CA;
    // Item types of the DTE standard's catalogue 011: one-digit code -> name.
    static const ConstantTable<CodigoNombre, &CodigoNombre::code> CAT_011_TIPO_ITEM;
    // Department name -> department, "00" (addresses abroad) last.
    static const ConstantTable<Departamento, &Departamento::name> EL_SALVADOR;
    // Activity code -> description, in the tax authority's table order.
    static const ConstantTable<ActividadEconomica, &ActividadEconomica::code> ACTIVIDAD_ECONOMICA;

    // "code - name" when both are given, else whichever is not empty.
    static std::string _build_label(std::string_view code, std::string_view name);
    // The label of a territory code of one level; an unknown or empty code
    // comes back unchanged.
    static std::string get_dept_label_from_code(std::string_view code);
    static std::string get_mun_label_from_code(std::string_view code);
    static std::string get_dist_label_from_code(std::string_view code);
};

}  // namespace merovan
