#include "safe_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace updater {

namespace fs = std::filesystem;

namespace {

constexpr int MAX_LINK_HOPS = 40;
constexpr std::size_t MAX_LINK_TEXT = 4096;

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string::npos ? text.size() : slash;
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

bool drive_prefixed(const std::string& name)
{
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// Makes room for a new file or link at target: an old file or link goes, a folder stays and fails.
void remove_existing(const fs::path& target)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (ec || status.type() == fs::file_type::not_found)
        return;
    if (status.type() == fs::file_type::directory)
        throw std::runtime_error("a folder stands where the archive puts a file: " + target.filename().string());
    fs::remove(target, ec);
    if (ec)
        throw std::runtime_error("cannot replace " + target.filename().string() + ": " + ec.message());
}

void make_folders(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw std::runtime_error("cannot create the folder " + folder.filename().string() + ": " + ec.message());
}

}  // namespace

SafeExtractor::SafeExtractor(const fs::path& destination, Os os) : os_(os)
{
    make_folders(destination);
    std::error_code ec;
    root_ = fs::canonical(destination, ec);
    if (ec)
        throw std::runtime_error("the staging folder cannot be resolved: " + ec.message());
}

std::optional<std::vector<std::string>> SafeExtractor::normalise(const std::string& raw, Os os)
{
    std::string name = raw;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    if (name.starts_with('/') || (os == Os::Windows && drive_prefixed(name)))
        return std::nullopt;
    std::vector<std::string> parts;
    for (std::string& part : split(name)) {
        if (part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                return std::nullopt;  // climbs above the top
            parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

std::optional<fs::path> SafeExtractor::resolve(fs::path current, const std::vector<std::string>& components) const
{
    std::deque<std::string> pending(components.begin(), components.end());
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            current = current.parent_path();
            continue;
        }
        const fs::path next = current / part;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(next, ec))) {
            if (++hops > MAX_LINK_HOPS)
                return std::nullopt;
            const fs::path target = fs::read_symlink(next, ec);
            if (ec)
                return std::nullopt;
            const std::string text = target.generic_string();
            if (target.is_absolute())
                current = target.root_path();
            const std::vector<std::string> steps = split(text);
            pending.insert(pending.begin(), steps.begin(), steps.end());
            continue;
        }
        current = next;
    }
    return current;
}

bool SafeExtractor::inside(const fs::path& path) const
{
    const fs::path relative = path.lexically_relative(root_);
    return !relative.empty() && *relative.begin() != "..";
}

fs::path SafeExtractor::checked_parent(const std::string& name, const std::vector<std::string>& components) const
{
    const std::vector<std::string> folders(components.begin(), components.end() - 1);
    const std::optional<fs::path> parent = resolve(root_, folders);
    if (!parent || !inside(*parent))
        throw Refused("Archive member escapes destination: " + name);
    return *parent;
}

void SafeExtractor::extract(const ZipArchive& archive, const ZipArchive::Entry& entry)
{
    const std::optional<std::vector<std::string>> components = normalise(entry.name, os_);
    if (!components)
        throw Refused("Unsafe archive member path: " + entry.name);

    if (entry.is_folder()) {
        const std::optional<fs::path> folder = resolve(root_, *components);
        if (!folder || !inside(*folder))
            throw Refused("Archive member escapes destination: " + entry.name);
        make_folders(*folder);
        return;
    }
    if (components->empty())
        throw Refused("Unsafe archive member path: " + entry.name);

    const fs::path parent = checked_parent(entry.name, *components);
    make_folders(parent);
    const fs::path target = parent / components->back();

    if (!entry.is_link()) {
        write_file(archive, entry, target, nullptr);
        return;
    }
    const std::string link = archive.read_small(entry, MAX_LINK_TEXT);
    if (os_ == Os::Windows) {
        // Windows has no links for ordinary users: the link text becomes the file.
        write_file(archive, entry, target, &link);
        return;
    }
    if (link.empty() || link.starts_with('/'))
        throw Refused("Unsafe archive member path: " + entry.name + " -> " + link);
    remove_existing(target);
    const std::optional<fs::path> points_to = resolve(parent, split(link));
    if (!points_to || !inside(*points_to))
        throw Refused("Archive member escapes destination: " + entry.name + " -> " + link);
    std::error_code ec;
    fs::create_symlink(link, target, ec);
    if (ec)
        throw std::runtime_error("cannot create the link " + entry.name + ": " + ec.message());
}

void SafeExtractor::extract_as(const ZipArchive& archive, const ZipArchive::Entry& entry, const std::string& name)
{
    write_file(archive, entry, root_ / name, nullptr);
}

void SafeExtractor::write_file(const ZipArchive& archive, const ZipArchive::Entry& entry, const fs::path& target,
                               const std::string* content) const
{
    remove_existing(target);
#if defined(_WIN32)
    const int fd = _wopen(target.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // The old entry was removed: the new file is made afresh and never through a link.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
#endif
    if (fd < 0)
        throw std::runtime_error("cannot create " + entry.name + ": " + std::strerror(errno));
    try {
        if (content) {
            std::size_t done = 0;
            while (done < content->size()) {
#if defined(_WIN32)
                const auto n = _write(fd, content->data() + done, static_cast<unsigned>(content->size() - done));
#else
                const auto n = ::write(fd, content->data() + done, content->size() - done);
#endif
                if (n <= 0)
                    throw std::runtime_error("cannot write " + entry.name + ": " + std::strerror(errno));
                done += static_cast<std::size_t>(n);
            }
        } else {
            archive.copy_to(entry, fd);
        }
#if !defined(_WIN32)
        // Executables stay executable.
        if (os_ != Os::Windows && (entry.mode & 0777u) != 0 && ::fchmod(fd, entry.mode & 0777u) != 0)
            throw std::runtime_error("cannot set the mode of " + entry.name + ": " + std::strerror(errno));
#endif
    } catch (...) {
#if defined(_WIN32)
        _close(fd);
#else
        ::close(fd);
#endif
        throw;
    }
#if defined(_WIN32)
    const int closed = _close(fd);
#else
    const int closed = ::close(fd);
#endif
    if (closed != 0)
        throw std::runtime_error("cannot write " + entry.name + ": " + std::strerror(errno));
}

void SafeExtractor::verify_links() const
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        const fs::path link = it->path();
        const std::optional<fs::path> points_to = resolve(link.parent_path(), {link.filename().string()});
        if (!points_to || !inside(*points_to))
            throw Refused("Archive member escapes destination: " +
                          link.lexically_relative(root_).generic_string());
    }
    if (ec)
        throw std::runtime_error("the staging folder cannot be listed: " + ec.message());
}

}  // namespace updater
