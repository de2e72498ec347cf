// Any bytes as a release archive: the listing and the safe extraction of
// every entry into a staging folder. Nothing may be written beside the
// staging folder, and no link left in it may lead out of it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <system_error>

#include "safe_extractor.h"
#include "zip_archive.h"

namespace fs = std::filesystem;

namespace {

// root/up/upper/stage receives the entries; each folder above it must hold
// nothing but the next one afterwards, so a climb of up to three steps shows.
const fs::path& root()
{
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "fuzz-archive-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return fs::path(pattern);
    }();
    return path;
}

bool escapes(const fs::path& stage)
{
    std::error_code ec;
    const fs::path real_stage = fs::canonical(stage, ec);
    for (auto it = fs::recursive_directory_iterator(stage, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink())
            continue;
        // A link that resolves (dangling parts lexically) must stay below the stage.
        const fs::path target = fs::weakly_canonical(it->path(), ec);
        if (ec)
            continue;  // a loop: it reaches nothing
        const fs::path relative = target.lexically_relative(real_stage);
        if (relative.empty() || *relative.begin() == "..")
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path upper = root() / "up" / "upper";
    const fs::path stage = upper / "stage";
    std::error_code ec;
    fs::remove_all(stage, ec);
    fs::create_directories(upper, ec);
    bool extracted = false;
    try {
        // The listing as the updater reads archives, then the extraction of
        // whatever the central directory names, checked or not.
        try {
            const updater::ZipArchive checked(data, size);
            for (const updater::ZipArchive::Entry& entry : checked.entries())
                (void)entry.is_link();
        } catch (const std::exception&) {
        }
        const updater::ZipArchive archive(data, size, false);
        updater::SafeExtractor extractor(stage, updater::Os::Linux);
        for (const updater::ZipArchive::Entry& entry : archive.entries()) {
            (void)entry.file_name();
            extractor.extract(archive, entry);
        }
        extractor.verify_links();
        extracted = true;
    } catch (const std::exception&) {
        // Refusals and broken archives are expected outcomes.
    }
    const std::pair<fs::path, const char*> levels[] = {{root(), "up"}, {root() / "up", "upper"}, {upper, "stage"}};
    for (const auto& [folder, only] : levels)
        for (const auto& item : fs::directory_iterator(folder, ec))
            if (item.path().filename() != only) {
                std::fprintf(stderr, "written outside the staging folder: %s\n", item.path().c_str());
                std::abort();
            }
    // A staging folder that passed every check must really stay closed:
    // its links are resolved by the system here, not by the extractor.
    if (extracted && escapes(stage)) {
        std::fprintf(stderr, "a link leads out of the staging folder\n");
        std::abort();
    }
    return 0;
}
