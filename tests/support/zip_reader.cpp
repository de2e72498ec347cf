#include "tests/support/zip_reader.h"

#include <zip.h>

namespace merovan::test {

std::optional<std::string> read_zip_entry(const std::filesystem::path& archive, const std::string& name)
{
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!zip)
        return std::nullopt;
    std::optional<std::string> out;
    zip_stat_t st;
    if (zip_stat(zip, name.c_str(), 0, &st) == 0) {
        if (zip_file_t* file = zip_fopen(zip, name.c_str(), 0)) {
            std::string data(static_cast<std::size_t>(st.size), '\0');
            if (zip_fread(file, data.data(), st.size) == static_cast<zip_int64_t>(st.size))
                out = std::move(data);
            zip_fclose(file);
        }
    }
    zip_close(zip);
    return out;
}

std::vector<std::string> zip_entry_names(const std::filesystem::path& archive)
{
    std::vector<std::string> names;
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!zip)
        return names;
    const zip_int64_t n = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < n; ++i)
        names.emplace_back(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0));
    zip_close(zip);
    return names;
}

}  // namespace merovan::test
