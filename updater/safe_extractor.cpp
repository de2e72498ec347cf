/*
 * Unpacks archive entries into one staging folder and refuses entry paths and links that lead out
 * of it. extract cleans the entry's name as text, walks its folders on the disk through the links
 * already there, then writes a file or creates a link. leads_inside judges a link in a merged view
 * of staging and installation, worked out by name while the two still stand apart. unpacked_
 * carries the byte total from call to call and is held against size_limit_. A later entry can
 * change where an earlier link leads, so verify_links belongs after the last extract.
 */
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

// Counted per walk: the 41st link met ends it, which is how a loop such as a -> b, b -> a comes to
// an end.
constexpr int MAX_LINK_HOPS = 40;
constexpr std::size_t MAX_LINK_TEXT = 4096;

// Empty pieces are dropped, so "/a//b/" gives "a" and "b"; whether the text was absolute is lost
// and must be checked before. "." and ".." are kept for the caller to handle.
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

// "C:x" counts as well as "C:/x": on Windows both leave the folder they are joined to.
bool drive_prefixed(const std::string& name)
{
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// Makes room for a new file or link at target: an old file or link goes, a folder stays and fails.
void remove_existing(const fs::path& target)
{
    // symlink_status looks at the link itself, so a dangling link is found too, and the remove
    // below takes the link and not its target.
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    // A status error returns like a missing entry; if something does stand there, the exclusive
    // open or create_symlink that follows fails on it.
    if (ec || status.type() == fs::file_type::not_found)
        return;
    if (status.type() == fs::file_type::directory)
        throw std::runtime_error("a folder stands where the archive puts a file: " + target.filename().string());
    fs::remove(target, ec);
    if (ec)
        throw std::runtime_error("cannot replace " + target.filename().string() + ": " + ec.message());
}

enum class Kind { missing, folder, file, link };

// Links are not followed. An entry whose status cannot be read counts as missing, and whatever is
// neither folder nor link counts as a file.
Kind kind_of(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
        return Kind::missing;
    if (status.type() == fs::file_type::symlink)
        return Kind::link;
    return status.type() == fs::file_type::directory ? Kind::folder : Kind::file;
}

// With an empty top the result is a relative path, which leads_inside can then put under either
// root_ or installed_.
fs::path joined(const fs::path& top, const std::vector<std::string>& components)
{
    fs::path path = top;
    for (const std::string& c : components)
        path /= c;
    return path;
}

// Dropping "." matters for the top itself: lexically_relative of two equal paths is ".", which
// must become an empty list.
std::vector<std::string> components_of(const fs::path& relative)
{
    std::vector<std::string> out;
    for (const fs::path& part : relative)
        if (!part.empty() && part != ".")
            out.push_back(part.string());
    return out;
}

// A folder that already exists is no error. extract passes only paths that resolve has freed of
// links, so the folders are made where inside() has looked.
void make_folders(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw std::runtime_error("cannot create the folder " + folder.filename().string() + ": " + ec.message());
}

}  // namespace

SafeExtractor::SafeExtractor(const fs::path& destination, Os os, fs::path installed, std::uint64_t size_limit)
    : installed_(std::move(installed)), os_(os), size_limit_(size_limit)
{
    // The folder has to exist before canonical can resolve it. root_ is then free of links, which
    // inside() needs because it compares paths as text only.
    make_folders(destination);
    std::error_code ec;
    root_ = fs::canonical(destination, ec);
    if (ec)
        throw std::runtime_error("the staging folder cannot be resolved: " + ec.message());
}

std::optional<std::vector<std::string>> SafeExtractor::normalise(const std::string& raw, Os os)
{
    std::string name = raw;
    // Done before the checks below, so that "\x" is seen as absolute and "..\x" as a parent step.
    for (char& c : name)
        if (c == '\\')
            c = '/';
    // Elsewhere than on Windows "c:x" is an ordinary file name and passes.
    if (name.starts_with('/') || (os == Os::Windows && drive_prefixed(name)))
        return std::nullopt;
    // Parent steps are collapsed as text, without looking at the disk: "a/../b" gives "b", while
    // "a/../../b" finds the list empty at the second ".." and is refused. A name such as "a/.."
    // leaves an empty list, which means the top itself.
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

// Follows links by hand, so that parts not yet on the disk can be walked as well: they are simply
// appended. The result may lie outside root_; the callers test it with inside().
std::optional<fs::path> SafeExtractor::resolve(fs::path current, const std::vector<std::string>& components) const
{
    std::deque<std::string> pending(components.begin(), components.end());
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".")
            continue;
        // normalise has removed parent steps from entry names, so these come from link texts.
        // current holds no unresolved link, so its parent_path is the real parent folder.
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
            // A relative target goes on from the folder that holds the link, which current still
            // is; an absolute one starts again at the root.
            if (target.is_absolute())
                current = target.root_path();
            const std::vector<std::string> steps = split(text);
            // The link's own steps go before what is left: walking "lib/f" with lib -> "real/v2"
            // leaves real, v2, f.
            pending.insert(pending.begin(), steps.begin(), steps.end());
            continue;
        }
        current = next;
    }
    return current;
}

// Compares whole components, not a text prefix: below the root "/s/new", "/s/new2/f" becomes
// "../new2/f" and is outside, while "/s/new/..x" is inside. The root itself gives "." and counts
// as inside. The path must already be free of links.
bool SafeExtractor::inside(const fs::path& path) const
{
    const fs::path relative = path.lexically_relative(root_);
    return !relative.empty() && *relative.begin() != "..";
}

// Walks the link text step by step and fails as soon as a parent step would leave the top, even if
// later steps would come back in. A target that does not exist is no reason to fail.
bool SafeExtractor::leads_inside(const std::vector<std::string>& from, const std::string& text,
                                 bool with_staging) const
{
    if (text.empty() || text.starts_with('/') || (os_ == Os::Windows && drive_prefixed(text)))
        return false;
    // One folder of the walk: where the combined tree stands, and whether the
    // staging and the installation each hold a real folder there (a folder
    // of the staging replaces an installed link; an installed folder below
    // a staged file or link is gone).
    struct Frame {
        bool staged;
        bool installed;
    };
    const bool have_installed = !installed_.empty();
    // position and frames grow and shrink together, so a parent step gets back the flags of the
    // folder above without asking the disk again.
    std::vector<std::string> position;
    std::vector<Frame> frames;
    // with_staging false switches off every lookup in the staging, which leaves the installed
    // folder as it is today.
    Frame top{with_staging, have_installed};
    const auto current = [&]() -> const Frame& { return frames.empty() ? top : frames.back(); };
    const auto step_into = [&](const std::string& name, Kind staged, Kind installed) {
        const Frame here = current();
        position.push_back(name);
        // A staged file "lib" over an installed folder "lib" gives {false, false}, so nothing is
        // found below it; a staged folder over an installed link gives {true, false}, so the
        // link's old target no longer shows.
        frames.push_back({here.staged && staged == Kind::folder, here.installed && installed == Kind::folder &&
                                                                   (staged == Kind::missing || staged == Kind::folder)});
    };
    // The starting folder is entered by name, without following links. The callers pass real
    // folders: a resolved parent, or a folder reached by an iterator that does not enter links.
    for (const std::string& name : from) {
        const Frame here = current();
        const fs::path relative = joined({}, position) / name;
        step_into(name, here.staged ? kind_of(root_ / relative) : Kind::missing,
                  here.installed ? kind_of(installed_ / relative) : Kind::missing);
    }

    std::deque<std::string> pending;
    for (std::string& part : split(text))
        pending.push_back(std::move(part));
    int hops = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name.empty() || name == ".")
            continue;
        // With from = {bin}, "../lib/x" goes to the top and on to lib/x, which passes; "../../x"
        // meets its second ".." with position empty and fails.
        if (name == "..") {
            if (position.empty())
                return false;  // above the top
            position.pop_back();
            frames.pop_back();
            continue;
        }
        const Frame here = current();
        const fs::path relative = joined({}, position) / name;
        const Kind staged = here.staged ? kind_of(root_ / relative) : Kind::missing;
        const Kind installed = here.installed ? kind_of(installed_ / relative) : Kind::missing;
        // The staging's entry wins; the installation's shows where the staging has none.
        const bool from_staging = staged != Kind::missing;
        const Kind chosen = from_staging ? staged : installed;
        if (chosen == Kind::link) {
            if (++hops > MAX_LINK_HOPS)
                return false;
            std::error_code ec;
            // Read from the tree whose entry won. An absolute target fails wherever it points, and
            // so does a link that cannot be read.
            const fs::path target = fs::read_symlink((from_staging ? root_ : installed_) / relative, ec);
            const std::string link = target.generic_string();
            if (ec || link.empty() || target.is_absolute() || link.starts_with('/'))
                return false;
            const std::vector<std::string> steps = split(link);
            // position stays at the folder holding the link, since the link's steps count from
            // there.
            pending.insert(pending.begin(), steps.begin(), steps.end());
            continue;
        }
        // A file or nothing: the walk goes on by name, so a later parent step
        // still counts against the top, and nothing is reached below it.
        step_into(name, staged, installed);
    }
    return true;
}

// Goes down from the top and stops at the first level that decides. For "lib/a.so", a staged link
// "lib" answers true at once, as everything below goes with it; a staged folder "lib" without
// "a.so" answers false.
bool SafeExtractor::replaced_by_staging(const std::vector<std::string>& components, bool installed_folder) const
{
    fs::path path = root_;
    for (std::size_t i = 0; i < components.size(); ++i) {
        path /= components[i];
        const Kind kind = kind_of(path);
        if (kind == Kind::missing)
            return false;
        if (kind != Kind::folder)
            return true;
    }
    // Two folders merge; a staged folder replaces an installed file or link.
    return !components.empty() && !installed_folder;
}

// components must not be empty, which extract checks first. The last name is left out of the walk
// on purpose: a link standing there is to be replaced, not followed.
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

    // Here the last component is followed too, so a folder entry that names an existing link
    // stands for the folder the link leads to. An empty list resolves to the root.
    if (entry.is_folder()) {
        const std::optional<fs::path> folder = resolve(root_, *components);
        if (!folder || !inside(*folder))
            throw Refused("Archive member escapes destination: " + entry.name);
        make_folders(*folder);
        return;
    }
    // A file needs a last part to be named by; "." or "a/.." leaves none.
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
    // Refused before remove_existing, so an older entry at this place is still there afterwards.
    if (link.empty() || link.starts_with('/'))
        throw Refused("Unsafe archive member path: " + entry.name + " -> " + link);
    // A link does not pass through write_file, so its text is charged to the limit here.
    count(entry.name, link.size());
    // Has to come before leads_inside, which reads the disk and would otherwise follow an old link
    // that is about to go.
    remove_existing(target);
    // Judged where it will stand: among the installed files as well as the release's.
    if (!leads_inside(components_of(parent.lexically_relative(root_)), link, true))
        throw Refused("Archive member escapes destination: " + entry.name + " -> " + link);
    // This verdict holds for the disk as it stands now; verify_links repeats it once the other
    // entries are in place.
    std::error_code ec;
    fs::create_symlink(link, target, ec);
    if (ec)
        throw std::runtime_error("cannot create the link " + entry.name + ": " + ec.message());
}

// Neither normalise nor resolve runs here: `name` is joined to root_ as it stands, so the caller
// must pass one plain file name. The size limit applies as in extract.
void SafeExtractor::extract_as(const ZipArchive& archive, const ZipArchive::Entry& entry, const std::string& name)
{
    write_file(archive, entry, root_ / name, nullptr);
}

SafeExtractor::TooLarge SafeExtractor::too_large(const std::string& name) const
{
    return TooLarge("The archive unpacks to more than " + std::to_string(size_limit_) + " bytes (at " + name + ")");
}

void SafeExtractor::count(const std::string& name, std::uint64_t bytes)
{
    // Compared by subtraction, since unpacked_ + bytes could wrap around when the limit is the
    // largest 64-bit value. This relies on unpacked_ not exceeding size_limit_. With a limit of
    // 100 and 90 used, 10 more pass and 11 throw, leaving the total at 90.
    if (bytes > size_limit_ - unpacked_)
        throw too_large(name);
    unpacked_ += bytes;
}

// With `content` null the entry's bytes are streamed from the archive; otherwise that text is
// written in their place. Only the 0777 bits of the entry's mode are applied, and a mode without
// any of them keeps what the open gave.
void SafeExtractor::write_file(const ZipArchive& archive, const ZipArchive::Entry& entry, const fs::path& target,
                               const std::string* content)
{
    // What the archive says first, so a bomb is refused before a byte is written;
    // then what really comes out, which a forged size cannot hide.
    if (content)
        count(entry.name, content->size());
    else if (entry.size > size_limit_ - unpacked_)
        throw too_large(entry.name);
    // Comes after the size check, so an entry refused for its stated size leaves the old file
    // standing.
    remove_existing(target);
#if defined(_WIN32)
    // _O_EXCL fails if something stands at the target again, and _O_BINARY keeps line ends from
    // being translated.
    const int fd = _wopen(target.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // The old entry was removed: the new file is made afresh and never through a link.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
#endif
    if (fd < 0)
        throw std::runtime_error("cannot create " + entry.name + ": " + std::strerror(errno));
    // Any failure has to release the descriptor before it goes on to the caller. The file stays
    // behind with what was written so far.
    try {
        if (content) {
            // One write may take fewer bytes than asked for, so the loop goes on from `done`; a
            // result of 0 counts as failure, or the loop might not end.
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
            try {
                // What is left of the limit goes along, and the total grows by the returned count.
                // If copy_to throws, unpacked_ stays as it was.
                unpacked_ += archive.copy_to(entry, fd, size_limit_ - unpacked_);
            } catch (const ZipArchive::Oversized&) {
                throw too_large(entry.name);
            }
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
    // The result matters: a file system may report a failed write only when the file is closed.
    const int closed = ::close(fd);
#endif
    if (closed != 0)
        throw std::runtime_error("cannot write " + entry.name + ": " + std::strerror(errno));
}

// Judges the staging's links again with all entries in place, then the installation's links that
// will remain. It only reads, so a refusal leaves both folders as they were.
void SafeExtractor::verify_links() const
{
    std::error_code ec;
    // The iterator does not enter linked folders, so each link is judged once, at its own place.
    // An error ends the loop and is reported after it.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        const fs::path relative = it->path().lexically_relative(root_);
        const fs::path text = fs::read_symlink(it->path(), ec);
        if (ec || !leads_inside(components_of(relative.parent_path()), text.generic_string(), true))
            throw Refused("Archive member escapes destination: " + relative.generic_string());
    }
    if (ec)
        throw std::runtime_error("the staging folder cannot be listed: " + ec.message());
    // Without an installed folder the combined tree is the staging alone, which has just been
    // checked.
    if (installed_.empty() || kind_of(installed_) == Kind::missing)
        return;

    // An installed link may lead somewhere else once the release's files stand beside it.
    for (auto it = fs::recursive_directory_iterator(installed_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::vector<std::string> components = components_of(it->path().lexically_relative(installed_));
        const bool link = it->is_symlink(ec);
        const bool folder = !link && it->is_directory(ec);
        if (replaced_by_staging(components, folder)) {
            // A replaced folder goes with all its content, so the links below it need no verdict.
            if (folder)
                it.disable_recursion_pending();
            continue;
        }
        if (!link)
            continue;
        const std::string text = fs::read_symlink(it->path(), ec).generic_string();
        if (ec)
            continue;
        const std::vector<std::string> from(components.begin(), components.end() - 1);
        // Refused only when the release makes the difference. An installed link with the text
        // "data/../x" stays inside while data is a folder; if the release puts a link data -> "."
        // there, the walk becomes "./../x" and climbs above the top.
        if (!leads_inside(from, text, true) && leads_inside(from, text, false))
            throw Refused("Installed link would escape the installation once the release is in place: " +
                          it->path().lexically_relative(installed_).generic_string() + " -> " + text);
    }
    if (ec)
        throw std::runtime_error("the installed folder cannot be listed: " + ec.message());
}

}  // namespace updater
