// Any bytes as MEROVAN_UPDATE_PAYLOAD: the release record as the updater
// reads it, the statement its signature is checked over, the version it
// compares and the archive's file name made from that version. Nothing may
// crash; a record read must keep its members within their choices; a
// statement made must name exactly the record's members, one to a line, so
// no record can pass for another; a file name must be one plain name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "release_info.h"
#include "release_signature.h"
#include "update_procedure.h"
#include "updater_constants.h"
#include "version_utils.h"

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start != text.size())
        fail("the statement does not end with a line break");
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string payload(reinterpret_cast<const char*>(data), size);
    std::string reason;
    const std::optional<updater::ReleaseInfo> release = updater::ReleaseInfo::from_payload(payload, &reason);
    if (!release) {
        if (reason.empty())
            fail("a refused record gives no reason");
        return 0;
    }
    if (release->release_type != "minor" && release->release_type != "major")
        fail("a release type outside its choices");
    if (release->assets_mode != "patch" && release->assets_mode != "replace")
        fail("an assets mode outside its choices");
    if (!release->change_log.is_array())
        fail("a change log that is not a list");

    const std::string digest(64, 'a');
    if (const std::optional<std::string> statement = updater::ReleaseSignature::statement_for(*release, digest)) {
        const std::vector<std::string> lines = lines_of(*statement);
        const std::vector<std::string> wanted = {updater::ReleaseSignature::STATEMENT_HEADING,
                                                 "archive_sha256=" + digest, "version=" + release->version_text(),
                                                 "release_type=" + release->release_type,
                                                 "updater_version=" + release->updater_version};
        if (lines != wanted)
            fail("the statement does not name the record's members one to a line");
    }

    const std::string name = updater::UpdateProcedure::sanitize_version_for_filename(release->version);
    if (name.empty() || name == "." || name == "..")
        fail("an empty or special file name");
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_'))
            fail("a file name with a character outside letters, digits, '.', '-' and '_'");
    if (name.front() == '.' || name.front() == '-' || name.front() == '_' || name.back() == '.' ||
        name.back() == '-' || name.back() == '_')
        fail("a file name that begins or ends with a separator");

    const updater::VersionUtils::Version version = updater::VersionUtils::parse_version(release->version);
    const updater::VersionUtils::Version installed = updater::VersionUtils::parse_version(updater::FALLBACK_VERSION);
    if (updater::VersionUtils::is_newer(version, installed) && updater::VersionUtils::is_newer(installed, version))
        fail("two versions each newer than the other");
    return 0;
}
