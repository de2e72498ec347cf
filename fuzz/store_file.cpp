// Any bytes as a store file: the whole-file check that lets tables be built
// one by one must load exactly what the whole JSON reader loads, with the
// same content, and a table it let through must build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "merovan/utils/base/json_utils.h"
#include "merovan/utils/store/store_data.h"

namespace {

std::string joined(const merovan::StoreData& data)
{
    std::string glue;
    std::string out;
    for (std::string_view piece : data.serialize_pieces(glue))
        out.append(piece);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace merovan;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> whole;
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        whole = "{}";
    } else if (auto root = JsonUtils::parse(text); root && root->is_object()) {
        StoreData reference;
        bool fine = true;
        for (auto& [name, table] : root->get_ref<Json::object_t&>()) {
            if (!table.is_object()) {
                fine = false;
                break;
            }
            StoreTableData& t = reference.table(name);
            for (auto& [id, doc] : table.get_ref<Json::object_t&>()) {
                auto canonical = StoreTableData::canonical_id(id);
                if (!canonical) {
                    fine = false;
                    break;
                }
                t.set(*canonical, std::move(doc));
            }
        }
        if (fine)
            whole = joined(reference);
    }
    auto parsed = StoreData::parse(text, nullptr);
    if (parsed.has_value() != whole.has_value())
        std::abort();
    if (parsed && joined(*parsed) != *whole)  // throws (and the fuzzer stops) if a table does not build
        std::abort();
    return 0;
}
