/*
 * Reads zip archives through libzip, from a file or from memory. Both constructors open the
 * archive and then call list(), which records every entry once; copy_to() and read_small() later
 * reopen an entry by its recorded index. An Entry is therefore meaningful only for the archive
 * that listed it. Failures surface as Error, with libzip's or the system's own message where there
 * is one.
 */
#include "zip_archive.h"

#include <zip.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#define write_fd _write
#else
#include <unistd.h>
#define write_fd ::write
#endif

namespace updater {

namespace {

// Lets unique_ptr close an open member on every way out, including the throws in the read loops.
struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::string zip_error_text(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied before zip_error_fini() releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

std::string ZipArchive::Entry::file_name() const
{
    // "a/b.txt" gives "b.txt", while a folder entry such as "a/" gives an empty string.
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

ZipArchive::ZipArchive(const std::filesystem::path& path)
{
    int code = 0;
    // libzip takes UTF-8 names on every system.
    const std::u8string name = path.u8string();
    archive_ = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive_)
        throw Error("not a readable zip archive: " + zip_error_text(code));
    list();
}

ZipArchive::ZipArchive(const void* data, std::size_t size, bool check_consistency)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which stays the caller's.
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (source)
        archive_ = zip_open_from_source(source, ZIP_RDONLY | (check_consistency ? ZIP_CHECKCONS : 0), &error);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (!archive_) {
        // A successful open hands the source to the archive; after a failed one it is still ours
        // to free.
        if (source)
            zip_source_free(source);
        throw Error("not a readable zip archive: " + text);
    }
    list();
}

ZipArchive::~ZipArchive()
{
    // zip_discard() closes the archive without writing anything back.
    if (archive_)
        zip_discard(archive_);
}

void ZipArchive::list()
{
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        Entry entry;
        entry.index = static_cast<std::uint64_t>(i);
        if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0))
            entry.name = name;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // Attributes of 0x81ED0000 give the mode 0x81ED, a regular file with permissions 0755. If
        // the call fails, the mode stays 0.
        if (zip_file_get_external_attributes(archive_, static_cast<zip_uint64_t>(i), 0, &system, &attributes) == 0)
            entry.mode = attributes >> 16;
        zip_stat_t stat;
        zip_stat_init(&stat);
        // libzip marks which fields it filled in; an unknown size stays 0.
        if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
            entry.size = stat.size;
        entries_.push_back(std::move(entry));
    }
}

std::uint64_t ZipArchive::copy_to(const Entry& entry, int fd, std::uint64_t limit) const
{
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive_, entry.index, 0));
    if (!file)
        throw Error("cannot read archive member " + entry.name + ": " + zip_strerror(archive_));
    char buffer[64 * 1024];
    std::uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0)
            throw Error("cannot read archive member " + entry.name + ": " + zip_file_strerror(file.get()));
        if (n == 0)
            break;
        // total never exceeds limit, so the subtraction cannot wrap, whereas total + n could. With
        // a limit of 100000, a first chunk of 65536 leaves room for 34464. The chunk that goes
        // over is not written, but earlier chunks are already in the file.
        if (static_cast<std::uint64_t>(n) > limit - total)
            throw Oversized("archive member " + entry.name + " gives more than " + std::to_string(limit) + " bytes");
        total += static_cast<std::uint64_t>(n);
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(n)) {
            // A write may take fewer bytes than offered, so the loop continues from the first
            // unwritten one.
            const auto w = write_fd(fd, buffer + done, static_cast<unsigned>(static_cast<std::size_t>(n) - done));
            // A signal interrupted the call before anything was written; the same bytes are tried
            // again.
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                throw Error("cannot write archive member " + entry.name + ": " + std::strerror(errno));
            done += static_cast<std::size_t>(w);
        }
    }
    return total;
}

std::string ZipArchive::read_small(const Entry& entry, std::size_t limit) const
{
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive_, entry.index, 0));
    if (!file)
        throw Error("cannot read archive member " + entry.name + ": " + zip_strerror(archive_));
    // One byte of room beyond the limit tells an entry of exactly limit bytes from a longer one
    // without reading the rest.
    std::string text(limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const zip_int64_t n = zip_fread(file.get(), text.data() + got, text.size() - got);
        if (n < 0)
            throw Error("cannot read archive member " + entry.name + ": " + zip_file_strerror(file.get()));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit)
        throw Error("archive member " + entry.name + " is too long for a link");
    // Cuts off the unused zero bytes so that the text ends where the entry did.
    text.resize(got);
    return text;
}

}  // namespace updater
