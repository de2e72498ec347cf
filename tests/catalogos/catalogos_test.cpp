/*
 * Compares the static tables of Catalogos with literals: the territory tree of departments,
 * municipios and districts, the economic activities, the countries and the item types. The label
 * tests go through the functions that turn a code into "code - name"; the others walk the tables
 * or call find with keys that must hit or miss. Sizes and row order are pinned along with the
 * content, so adding, removing or moving a row means changing the numbers here too. The tables are
 * only read, so the tests do not depend on one another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/models/catalogue/catalogos.h"

using merovan::Catalogos;

namespace {

// Counts code points, not bytes. A UTF-8 continuation byte has the form 10xxxxxx, so masked with
// 0xC0 it gives 0x80 and is skipped: "lácteos" takes 8 bytes and counts as 7.
std::size_t utf8_length(std::string_view s)
{
    // count_if returns a signed type; the cast lets the result be compared with unsigned sizes.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// The separator belongs to the label only when both parts are there. With one part empty the other
// stands alone, and with both empty the label is empty.
TEST(CatalogosLabels, BuildLabelJoinsCodeAndNameOrKeepsTheOneGiven)
{
    const struct {
        std::string_view code, name, label;
    } cases[] = {
        {"06", "San Salvador", "06 - San Salvador"},
        {"", "Guatemala", "Guatemala"},
        {"GT", "", "GT"},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Catalogos::_build_label(c.code, c.name), c.label) << c.code << "/" << c.name;
}

// Municipio and district codes both have four digits, so the digits alone do not tell the level:
// "0601" is a district here and unknown as a municipio.
TEST(CatalogosLabels, EachLevelLabelsOnlyItsOwnCodes)
{
    using Lookup = std::string (*)(std::string_view);
    // Plain function pointers let one table of cases drive the three look-ups; each must be
    // callable without an object and have this signature.
    const Lookup dept = Catalogos::get_dept_label_from_code;
    const Lookup mun = Catalogos::get_mun_label_from_code;
    const Lookup dist = Catalogos::get_dist_label_from_code;
    // Codes match as text, so "6" does not find "06" and comes back unchanged. "0000" is the one
    // code in these cases that two levels share.
    const struct {
        Lookup lookup;
        std::string_view code, label;
    } cases[] = {
        {dept, "06", "06 - San Salvador"},
        {mun, "0623", "0623 - San Salvador Centro"},
        {dist, "0601", "0601 - San Salvador"},
        {dept, "00", "00 - Otro (Para extranjeros)"},
        {mun, "0000", "0000 - Otro (Para extranjeros)"},
        {dist, "0000", "0000 - Otro (Para extranjeros)"},
        {dept, "14", "14 - La Unión"},
        {mun, "1420", "1420 - La Unión Sur"},
        {dist, "1418", "1418 - Yucuaiquín"},
        // Empty and unknown codes come back as they are.
        {dept, "", ""},
        {mun, "", ""},
        {dist, "", ""},
        {dept, "99", "99"},
        {dept, "6", "6"},
        {dist, "9999", "9999"},
        // A code of another level is unknown here.
        {dist, "0113", "0113"},
        {mun, "0601", "0601"},
        {mun, "06", "06"},
        {dept, "0623", "0623"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.lookup(c.code), c.label) << c.code;
}

// The totals include the entry for foreigners, which adds one municipio and one district: 44 + 1
// and 262 + 1.
TEST(CatalogosTerritory, SizesAndDepartmentOrder)
{
    std::vector<std::string_view> codes;
    std::size_t municipios = 0, distritos = 0;
    for (const auto& dept : Catalogos::EL_SALVADOR) {
        codes.push_back(dept.code);
        municipios += dept.municipios.size();
        for (const auto& mun : dept.municipios)
            distritos += mun.distritos.size();
    }
    // "00" stands last, so the table is not in plain code order, and the index 14 used below
    // depends on that place.
    const std::vector<std::string_view> expected = {"01", "02", "03", "04", "05", "06", "07", "08",
                                                    "09", "10", "11", "12", "13", "14", "00"};
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(municipios, 45u);
    EXPECT_EQ(distritos, 263u);

    const auto& abroad = Catalogos::EL_SALVADOR[14];
    EXPECT_EQ(abroad.name, "Otro (Para extranjeros)");
    // The size is asserted, not just expected, because the lines below read element 0.
    ASSERT_EQ(abroad.municipios.size(), 1u);
    EXPECT_EQ(abroad.municipios[0].code, "0000");
    EXPECT_EQ(abroad.municipios[0].name, "Otro (Para extranjeros)");
    ASSERT_EQ(abroad.municipios[0].distritos.size(), 1u);
    EXPECT_EQ(abroad.municipios[0].distritos[0].code, "0000");
    EXPECT_EQ(abroad.municipios[0].distritos[0].name, "Otro (Para extranjeros)");
}

// Departments and municipios are found by their exact name, and find gives a pointer to the entry
// or null.
TEST(CatalogosTerritory, LooksUpByNameAndKeepsTableOrder)
{
    const auto* san_salvador = Catalogos::EL_SALVADOR.find("San Salvador");
    ASSERT_NE(san_salvador, nullptr);
    EXPECT_EQ(san_salvador->code, "06");
    // Pairs gathered in walking order make one comparison cover the number, the order and the
    // content of the municipios.
    std::vector<std::pair<std::string_view, std::string_view>> municipios;
    for (const auto& mun : san_salvador->municipios)
        municipios.emplace_back(mun.code, mun.name);
    const std::vector<std::pair<std::string_view, std::string_view>> expected = {
        {"0620", "San Salvador Norte"},  {"0621", "San Salvador Oeste"}, {"0622", "San Salvador Este"},
        {"0623", "San Salvador Centro"}, {"0624", "San Salvador Sur"},
    };
    EXPECT_EQ(municipios, expected);

    const auto* santa_ana = Catalogos::EL_SALVADOR.find("Santa Ana");
    ASSERT_NE(santa_ana, nullptr);
    const auto* centro = santa_ana->municipios.find("Santa Ana Centro");
    ASSERT_NE(centro, nullptr);
    // Within a department, municipios and districts are numbered apart: municipio 0215 holds
    // district 0201.
    EXPECT_EQ(centro->code, "0215");
    ASSERT_EQ(centro->distritos.size(), 1u);
    EXPECT_EQ(centro->distritos[0].code, "0201");
    EXPECT_EQ(centro->distritos[0].name, "Santa Ana");

    EXPECT_EQ(Catalogos::EL_SALVADOR.find("San salvador"), nullptr);
    EXPECT_EQ(Catalogos::EL_SALVADOR.find("06"), nullptr);  // keyed by name, not code
    // The name exists, but under San Salvador; a look-up searches only the department it is called
    // on.
    EXPECT_EQ(santa_ana->municipios.find("San Salvador Centro"), nullptr);
}

// A district name alone does not identify a district, so anything that stores one needs its code.
TEST(CatalogosTerritory, DistrictNamesRecurAcrossDepartmentsButCodesAreUnique)
{
    std::vector<std::string_view> rosario;
    std::set<std::string_view> codes;
    for (const auto& dept : Catalogos::EL_SALVADOR)
        for (const auto& mun : dept.municipios)
            for (const auto& dist : mun.distritos) {
                // A district code begins with the two digits of its department, as 0704 does in
                // 07.
                EXPECT_TRUE(dist.code.starts_with(dept.code)) << dist.code;
                // insert reports false in second when the code is already in the set, which is how
                // a repeated code shows.
                EXPECT_TRUE(codes.insert(dist.code).second) << dist.code;
                if (dist.name == "El Rosario")
                    rosario.push_back(dist.code);
            }
    EXPECT_EQ(rosario, (std::vector<std::string_view>{"0704", "0803", "1308"}));
}

TEST(CatalogosActividades, SizeAndOrder)
{
    const auto& table = Catalogos::ACTIVIDAD_ECONOMICA;
    // Asserted first because the fixed indexes up to 764 below need the full table.
    ASSERT_EQ(table.size(), 770u);
    EXPECT_EQ(table[0].code, "01111");
    EXPECT_EQ(table[764].code, "99000");
    // Strictly rising codes also prove that none repeats among the first 765 rows. Comparing them
    // as text agrees with their numeric order because they have five digits, as checked below.
    for (std::size_t i = 1; i < 765; ++i)
        EXPECT_LT(table[i - 1].code, table[i].code) << table[i].code;
    // The last five rows start again at 10001 after 99000, so a binary search over the whole table
    // would not work.
    std::vector<std::string_view> tail;
    for (std::size_t i = 764; i < table.size(); ++i)
        tail.push_back(table[i].code);
    EXPECT_EQ(tail, (std::vector<std::string_view>{"99000", "10001", "10002", "10003", "10004", "10005"}));

    // Both start values lie outside the real range, so the first row replaces them. The lengths
    // are in characters: "Otros" gives the 5.
    std::size_t shortest = 1000, longest = 0;
    for (const auto& row : table) {
        ASSERT_EQ(row.code.size(), 5u);
        shortest = std::min(shortest, utf8_length(row.description));
        longest = std::max(longest, utf8_length(row.description));
    }
    EXPECT_EQ(shortest, 5u);
    EXPECT_EQ(longest, 141u);
}

// This table is keyed by code, unlike the territory. 47214 and 47814 carry the same description,
// so a description does not lead back to one code.
TEST(CatalogosActividades, TellingDescriptions)
{
    const struct {
        std::string_view code, description;
    } rows[] = {
        {"01111", "Cultivo de cereales excepto arroz y para forrajes"},
        {"46474",
         "Venta al por mayor de depósitos y otros artículos plásticos para el hogar y otros usos "
         "incluyendo los desechables de durapax y no desechables"},
        {"47214", "Venta al por menor de productos lácteos"},
        {"47814", "Venta al por menor de productos lácteos"},
        {"69200",
         "Actividades de contabilidad teneduría de libros y auditoría; asesoramiento en materia de "
         "impuestos"},
        {"99000", "Actividades de organizaciones y órganos extraterritoriales"},
        {"10001", "Empleados"},
        {"10002", "Jubilado"},
        {"10003", "Estudiante"},
        {"10004", "Desempleado"},
        {"10005", "Otros"},
    };
    for (const auto& r : rows) {
        const auto* row = Catalogos::ACTIVIDAD_ECONOMICA.find(r.code);
        ASSERT_NE(row, nullptr) << r.code;
        EXPECT_EQ(row->description, r.description) << r.code;
    }
    // Row 46474 is the one that reaches the maximum length found in the test above.
    EXPECT_EQ(utf8_length(rows[1].description), 141u);

    // The first row in table order wins a look-up by description.
    const auto& table = Catalogos::ACTIVIDAD_ECONOMICA;
    const auto first = std::find_if(table.begin(), table.end(), [](const auto& row) {
        return row.description == "Venta al por menor de productos lácteos";
    });
    ASSERT_NE(first, table.end());
    EXPECT_EQ(first->code, "47214");

    // Near misses: "1111" lacks the leading zero of 01111, "011110" has a digit too many and
    // "10006" is one past the last row.
    for (std::string_view absent : {"", "1111", "01621", "10006", "011110"})
        EXPECT_EQ(table.find(absent), nullptr) << absent;
}

TEST(CatalogosPaises, NamesInTheProgramsOrder)
{
    const auto& paises = Catalogos::PAISES;
    ASSERT_EQ(paises.size(), 194u);
    // The size asserted above keeps begin() + 9 inside the list.
    const std::vector<std::string_view> first(paises.begin(), paises.begin() + 9);
    EXPECT_EQ(first, (std::vector<std::string_view>{"El Salvador", "Guatemala", "Honduras", "Nicaragua", "Costa Rica",
                                                    "Panamá", "Belice", "Estados Unidos", "Afganistán"}));
    EXPECT_EQ(paises.back(), "Zimbabue");
    // A set drops repeats, so an unchanged size means that no country is listed twice.
    EXPECT_EQ(std::set<std::string_view>(paises.begin(), paises.end()).size(), 194u);
    const auto guyana = std::find(paises.begin(), paises.end(), "Guyana");
    const auto guinea = std::find(paises.begin(), paises.end(), "Guinea");
    ASSERT_NE(guinea, paises.end());
    // Iterators compare by position. A missing Guyana would give end(), which is not before
    // Guinea, so this line catches that too.
    EXPECT_LT(guyana, guinea);
    EXPECT_NE(std::find(paises.begin(), paises.end(), "Ciudad del Vaticano"), paises.end());
}

TEST(CatalogosPaises, CentralAmericanCodesNameTheFirstFiveCountries)
{
    const auto& ca = Catalogos::PAISES_CA;
    ASSERT_EQ(ca.size(), 5u);
    const std::string_view codes[] = {"SV", "GT", "HN", "NI", "CR"};
    for (std::size_t i = 0; i < ca.size(); ++i) {
        EXPECT_EQ(ca[i].code, codes[i]);
        // Both lists are read with the same index, so the head of PAISES cannot be reordered
        // without PAISES_CA.
        EXPECT_EQ(ca[i].name, Catalogos::PAISES[i]);
    }
    ASSERT_NE(ca.find("HN"), nullptr);
    EXPECT_EQ(ca.find("HN")->name, "Honduras");
    // Codes are case-sensitive, and Panamá and Belice stay out although they come right after
    // these five in PAISES.
    for (std::string_view other : {"PA", "BZ", "US", "sv", ""})
        EXPECT_FALSE(ca.contains(other)) << other;
}

TEST(CatalogosTipoItem, FourItemTypes)
{
    const auto& items = Catalogos::CAT_011_TIPO_ITEM;
    // This also keeps the index into expected, which has four rows, within range.
    ASSERT_EQ(items.size(), 4u);
    const struct {
        std::string_view code, name;
    } expected[] = {
        {"1", "Bienes"},
        {"2", "Servicios"},
        {"3", "Ambos (Bienes y Servicios, incluye los dos inherente a los Productos o servicios)"},
        {"4", "Otros tributos por ítem."},
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].code, expected[i].code);
        EXPECT_EQ(items[i].name, expected[i].name);
    }
    // Item codes have no leading zero, unlike department codes.
    EXPECT_EQ(items.find("01"), nullptr);
}
