// Build-time generator of the reference catalogues: reads the data files of
// merovan/resources/catalogs and writes one C++ source that defines them as
// constant arrays, so the program parses nothing at run time. Data that breaks
// the tables' rules stops the build with "file:line: message".
//
// Usage: catalog_tables <el_salvador.tsv> <actividades_economicas.tsv> <paises.txt> <output.cpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/utils/base/utf8_utils.h"

namespace {

struct DataError {
    std::string message;
};

struct Line {
    std::size_t number;
    std::string text;
};

// The file's lines: UTF-8, LF line ends, no blank lines.
std::vector<Line> read_lines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw DataError{path + ": cannot be read"};
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string content = buffer.str();
    if (!merovan::Utf8Utils::is_valid(content))
        throw DataError{path + ": not valid UTF-8"};
    std::vector<Line> lines;
    std::size_t start = 0;
    std::size_t number = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        ++number;
        std::string text = content.substr(start, end - start);
        if (text.find('\r') != std::string::npos)
            throw DataError{path + ":" + std::to_string(number) + ": carriage return (LF line ends only)"};
        if (text.empty())
            throw DataError{path + ":" + std::to_string(number) + ": blank line"};
        lines.push_back({number, std::move(text)});
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> split_tabs(const std::string& text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = text.find('\t', start);
        fields.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

bool digits(std::string_view s, std::size_t count)
{
    if (s.size() != count)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool trimmed_text(std::string_view s)
{
    return !s.empty() && s.front() != ' ' && s.back() != ' ' && s.find('\t') == std::string_view::npos;
}

// A C++ string literal; bytes outside printable ASCII as three-digit octal
// escapes, which never swallow a following character.
std::string literal(std::string_view s)
{
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        }
    }
    return out + "\"";
}

struct Distrito {
    std::string code, name;
};
struct Municipio {
    std::string code, name;
    std::vector<Distrito> distritos;
};
struct Departamento {
    std::string code, name;
    std::vector<Municipio> municipios;
};

int number_of(std::string_view code)
{
    return std::stoi(std::string(code.substr(2)));
}

// Every municipality and district code starts with its department's code; the
// districts of a department are numbered 01..n without gaps and its
// municipalities n+1, n+2, ... The entry for addresses abroad ("00") is the
// one exception: its single municipality and district are both "0000".
void check_department(const std::string& path, std::size_t line, const Departamento& dept)
{
    auto fail = [&](const std::string& what) {
        throw DataError{path + ":" + std::to_string(line) + ": department " + dept.code + ": " + what};
    };
    if (dept.municipios.empty())
        fail("has no municipality");
    if (dept.code == "00")
        return;
    std::set<int> district_numbers;
    for (const Municipio& mun : dept.municipios)
        for (const Distrito& dist : mun.distritos)
            district_numbers.insert(number_of(dist.code));
    const int n = static_cast<int>(district_numbers.size());
    if (n == 0 || *district_numbers.begin() != 1 || *district_numbers.rbegin() != n)
        fail("district numbers are not 01 to " + std::to_string(n) + " without gaps");
    int expected = n + 1;
    for (const Municipio& mun : dept.municipios)
        if (number_of(mun.code) != expected++)
            fail("municipality " + mun.code + " does not follow the district numbers");
}

std::vector<Departamento> read_territory(const std::string& path)
{
    std::vector<Departamento> depts;
    std::set<std::string> dept_codes, dept_names, mun_codes, dist_codes;
    std::set<std::string> mun_names_of_dept;
    std::size_t dept_line = 0;
    for (const Line& line : read_lines(path)) {
        auto fail = [&](const std::string& what) {
            throw DataError{path + ":" + std::to_string(line.number) + ": " + what};
        };
        const auto f = split_tabs(line.text);
        if (f.size() != 3)
            fail("expected level<TAB>code<TAB>name");
        const std::string& level = f[0];
        const std::string& code = f[1];
        const std::string& name = f[2];
        if (!trimmed_text(name))
            fail("empty or untrimmed name");
        if (level == "departamento") {
            if (!digits(code, 2))
                fail("department code is not two digits");
            if (!depts.empty()) {
                check_department(path, dept_line, depts.back());
                const std::string& prev = depts.back().code;
                if (prev == "00" || (code != "00" && code <= prev))
                    fail("departments out of code order (\"00\" goes last)");
            }
            if (!dept_codes.insert(code).second || !dept_names.insert(name).second)
                fail("duplicate department");
            depts.push_back({code, name, {}});
            mun_names_of_dept.clear();
            dept_line = line.number;
        } else if (level == "municipio") {
            if (depts.empty())
                fail("municipality before any department");
            Departamento& dept = depts.back();
            if (!digits(code, 4) || code.compare(0, 2, dept.code) != 0)
                fail("municipality code is not four digits starting with " + dept.code);
            if (!dept.municipios.empty() && code <= dept.municipios.back().code)
                fail("municipalities out of code order");
            if (!mun_codes.insert(code).second || !mun_names_of_dept.insert(name).second)
                fail("duplicate municipality");
            dept.municipios.push_back({code, name, {}});
        } else if (level == "distrito") {
            if (depts.empty() || depts.back().municipios.empty())
                fail("district before any municipality");
            Departamento& dept = depts.back();
            Municipio& mun = dept.municipios.back();
            if (!digits(code, 4) || code.compare(0, 2, dept.code) != 0)
                fail("district code is not four digits starting with " + dept.code);
            if (!mun.distritos.empty() && code <= mun.distritos.back().code)
                fail("districts out of code order");
            if (!dist_codes.insert(code).second)
                fail("duplicate district code");
            mun.distritos.push_back({code, name});
        } else {
            fail("unknown level \"" + level + "\"");
        }
    }
    if (depts.empty())
        throw DataError{path + ": no department"};
    check_department(path, dept_line, depts.back());
    for (const Departamento& dept : depts)
        for (const Municipio& mun : dept.municipios)
            if (mun.distritos.empty())
                throw DataError{path + ": municipality " + mun.code + " has no district"};
    return depts;
}

std::vector<std::pair<std::string, std::string>> read_activities(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> rows;
    std::set<std::string> codes;
    for (const Line& line : read_lines(path)) {
        auto fail = [&](const std::string& what) {
            throw DataError{path + ":" + std::to_string(line.number) + ": " + what};
        };
        const auto f = split_tabs(line.text);
        if (f.size() != 2)
            fail("expected code<TAB>description");
        if (!digits(f[0], 5))
            fail("activity code is not five digits");
        if (!trimmed_text(f[1]))
            fail("empty or untrimmed description");
        if (!codes.insert(f[0]).second)
            fail("duplicate activity code " + f[0]);
        rows.emplace_back(f[0], f[1]);
    }
    return rows;
}

std::vector<std::string> read_countries(const std::string& path)
{
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const Line& line : read_lines(path)) {
        if (!trimmed_text(line.text) || !seen.insert(line.text).second)
            throw DataError{path + ":" + std::to_string(line.number) + ": empty, untrimmed or repeated name"};
        names.push_back(line.text);
    }
    return names;
}

std::string generate(const std::vector<Departamento>& depts,
                     const std::vector<std::pair<std::string, std::string>>& activities,
                     const std::vector<std::string>& countries)
{
    std::string o;
    o += "// Generated at build time from merovan/resources/catalogs. Do not edit.\n"
         "#include \"merovan/models/catalogue/catalogos.h\"\n\n"
         "namespace merovan {\n\nnamespace {\n\n";
    for (const Departamento& dept : depts)
        for (const Municipio& mun : dept.municipios) {
            o += "constexpr Catalogos::Distrito distritos_" + mun.code + "[] = {\n";
            for (const Distrito& dist : mun.distritos)
                o += "    {" + literal(dist.code) + ", " + literal(dist.name) + "},\n";
            o += "};\n";
        }
    o += "\n";
    for (const Departamento& dept : depts) {
        o += "constexpr Catalogos::Municipio municipios_" + dept.code + "[] = {\n";
        for (const Municipio& mun : dept.municipios)
            o += "    {" + literal(mun.name) + ", " + literal(mun.code) + ", distritos_" + mun.code + "},\n";
        o += "};\n";
    }
    o += "\nconstexpr Catalogos::Departamento departamentos[] = {\n";
    for (const Departamento& dept : depts)
        o += "    {" + literal(dept.name) + ", " + literal(dept.code) + ", Catalogos::Municipios(municipios_" +
             dept.code + ")},\n";
    o += "};\n\nconstexpr Catalogos::ActividadEconomica actividades[] = {\n";
    for (const auto& [code, description] : activities)
        o += "    {" + literal(code) + ", " + literal(description) + "},\n";
    o += "};\n\nconstexpr std::string_view paises[] = {\n";
    for (const std::string& name : countries)
        o += "    " + literal(name) + ",\n";
    o += "};\n\n}  // namespace\n\n"
         "constinit const std::span<const std::string_view> Catalogos::PAISES{paises};\n"
         "constinit const ConstantTable<Catalogos::Departamento, &Catalogos::Departamento::name>\n"
         "    Catalogos::EL_SALVADOR{departamentos};\n"
         "constinit const ConstantTable<Catalogos::ActividadEconomica, &Catalogos::ActividadEconomica::code>\n"
         "    Catalogos::ACTIVIDAD_ECONOMICA{actividades};\n\n"
         "}  // namespace merovan\n";
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: catalog_tables <el_salvador.tsv> <actividades_economicas.tsv> <paises.txt> <output.cpp>\n";
        return 2;
    }
    try {
        const std::string source = generate(read_territory(argv[1]), read_activities(argv[2]), read_countries(argv[3]));
        const std::filesystem::path out = argv[4];
        const std::filesystem::path tmp = out.string() + ".tmp";
        {
            std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
            file << source;
            if (!file.flush())
                throw DataError{tmp.string() + ": cannot be written"};
        }
        std::filesystem::rename(tmp, out);
    } catch (const DataError& e) {
        std::cerr << e.message << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "catalog_tables: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
