#include "merovan/models/annex/annex_csv_reader.h"

#include <QLoggingCategory>
#include <QString>

#include <array>
#include <cstdio>

#include "merovan/utils/base/path_utils.h"
#include "merovan/utils/base/utf8_utils.h"

namespace merovan {

namespace {

Q_LOGGING_CATEGORY(lc, "taxes_annexes_model")

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::array<std::string_view, 3> kEncodings = {"utf-8", "cp1252", "iso-8859-1"};
constexpr std::size_t kChunkBytes = 64 * 1024;
// Enough bytes for the test characters in any of the encodings (a UTF-8
// character has at most four), after a byte-order mark.
constexpr std::size_t kHeadBytes = AnnexCsvReader::TEST_CHARACTERS * 4 + kBom.size();
// The longest character: a read keeps this many bytes at hand, so a
// character is never split between two chunks of the file.
constexpr std::size_t kLongestCharacter = 4;

// Windows-1252 at 0x80..0x9F; 0 marks the five bytes it leaves undefined,
// which a strict decoder refuses (so ISO-8859-1 is reached for them).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

std::string decode_error(std::string_view encoding, unsigned char byte, std::size_t position)
{
    char text[160];
    std::snprintf(text, sizeof text, "'%.*s' codec can't decode byte 0x%02x in position %zu",
                  static_cast<int>(encoding.size()), encoding.data(), byte, position);
    return text;
}

// One character of the bytes at pos in the encoding, appended as UTF-8.
// Gives the bytes consumed, 0 at the end, or a failure text.
Result<std::size_t> decode_char(std::string_view encoding, std::string_view bytes, std::size_t pos, std::string& out)
{
    if (pos >= bytes.size())
        return std::size_t{0};
    const auto b = static_cast<unsigned char>(bytes[pos]);
    if (b < 0x80) {
        out.push_back(static_cast<char>(b));
        return std::size_t{1};
    }
    if (encoding == "utf-8") {
        const std::size_t len =
            Utf8Utils::sequence_length(reinterpret_cast<const unsigned char*>(bytes.data()) + pos, bytes.size() - pos);
        if (len == 0)
            return Result<std::size_t>::failure("decode_error", decode_error(encoding, b, pos));
        out.append(bytes.substr(pos, len));
        return len;
    }
    if (encoding == "cp1252" && b < 0xA0) {
        const char16_t cp = kCp1252High[b - 0x80];
        if (cp == 0)
            return Result<std::size_t>::failure("decode_error", decode_error(encoding, b, pos));
        Utf8Utils::append(out, cp);
        return std::size_t{1};
    }
    Utf8Utils::append(out, b);  // ISO-8859-1, and Windows-1252 from 0xA0 on
    return std::size_t{1};
}

// Reads up to `count` more bytes of the file onto out; false when it failed.
bool read_more(std::ifstream& file, std::string& out, std::size_t count)
{
    const std::size_t before = out.size();
    out.resize(before + count);
    file.read(out.data() + before, static_cast<std::streamsize>(count));
    out.resize(before + static_cast<std::size_t>(file.gcount()));
    return !file.bad();
}

bool decodes_test_prefix(std::string_view encoding, std::string_view bytes, std::size_t start)
{
    std::string scratch;
    std::size_t pos = start;
    for (std::size_t n = 0; n < AnnexCsvReader::TEST_CHARACTERS; ++n) {
        scratch.clear();
        const auto used = decode_char(encoding, bytes, pos, scratch);
        if (!used)
            return false;
        if (*used == 0)
            break;
        pos += *used;
    }
    return true;
}

}  // namespace

AnnexCsvReader::AnnexCsvReader(std::filesystem::path path, std::unique_ptr<std::ifstream> file, std::string head,
                               std::string encoding, std::size_t start)
    : path_(std::move(path)),
      file_(std::move(file)),
      encoding_(std::move(encoding)),
      start_(start),
      bytes_(std::move(head)),
      pos_(start),
      at_end_(!file_ || file_->eof())
{
}

Result<AnnexCsvReader> AnnexCsvReader::open_csv_with_fallback(const std::filesystem::path& path)
{
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    std::error_code ec;
    if (!file->is_open() || std::filesystem::is_directory(path, ec))
        return Result<AnnexCsvReader>::failure(
            "open_failed", "Cannot open the CSV file: cannot open " + path.filename().string());
    // Only the head decides the encoding; the rest is read as the import goes.
    std::string head;
    if (!read_more(*file, head, kHeadBytes))
        return Result<AnnexCsvReader>::failure(
            "open_failed", "Cannot open the CSV file: cannot read " + path.filename().string());
    for (std::string_view encoding : kEncodings) {
        const std::size_t start =
            encoding == "utf-8" && std::string_view(head).substr(0, kBom.size()) == kBom ? kBom.size() : 0;
        if (!decodes_test_prefix(encoding, head, start))
            continue;
        if (encoding != "utf-8")
            qCWarning(lc).noquote() << QString(
                                           "CSV fallback encoding used: '%1' for file '%2'. Consider re-saving "
                                           "the file as UTF-8.")
                                           .arg(QString::fromUtf8(encoding.data(), static_cast<int>(encoding.size())),
                                                PathUtils::to_qstring(path));
        return AnnexCsvReader(path, std::move(file), std::move(head), std::string(encoding), start);
    }
    // ISO-8859-1 decodes every byte: this is not reached.
    return Result<AnnexCsvReader>::failure("decode_error", "No encoding decodes the CSV file");
}

Status AnnexCsvReader::want_bytes(std::size_t count)
{
    if (read_error_)
        return Status::failure("read_error", *read_error_);
    if (at_end_ || bytes_.size() - pos_ >= count)
        return Status::success();
    // The decoded bytes go; the ones not decoded yet move to the front.
    bytes_.erase(0, pos_);
    bytes_at_ += pos_;
    pos_ = 0;
    if (!read_more(*file_, bytes_, std::max(count, kChunkBytes))) {
        read_error_ = "Cannot read the CSV file " + path_.filename().string();
        return Status::failure("read_error", *read_error_);
    }
    at_end_ = file_->eof();
    return Status::success();
}

Result<bool> AnnexCsvReader::decode_one(std::string& out)
{
    if (Status s = want_bytes(kLongestCharacter); !s)
        return s;
    std::string_view bytes(bytes_);
    // The fast path: a run of ASCII bytes is copied as it is.
    std::size_t run = pos_;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80)
        ++run;
    if (run > pos_) {
        out.append(bytes.substr(pos_, run - pos_));
        pos_ = run;
        return true;
    }
    std::string decoded;
    const auto used = decode_char(encoding_, bytes, pos_, decoded);
    if (!used) {
        // The position in the whole file, not in the chunk.
        return Result<bool>::failure(
            "decode_error", decode_error(encoding_, static_cast<unsigned char>(bytes[pos_]),
                                         static_cast<std::size_t>(bytes_at_ + pos_)));
    }
    out += decoded;
    pos_ += *used;
    return *used != 0;
}

Status AnnexCsvReader::fill(std::size_t count)
{
    if (pending_at_ > 0 && pending_at_ == pending_.size()) {
        pending_.clear();
        pending_at_ = 0;
    }
    while (pending_.size() - pending_at_ < count) {
        const auto more = decode_one(pending_);
        if (!more)
            return more.status();
        if (!*more)
            break;
    }
    return Status::success();
}

Result<std::string> AnnexCsvReader::read(std::size_t max_characters)
{
    std::string out;
    auto character_length = [](unsigned char b) -> std::size_t { return b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2; };
    std::size_t taken = 0;
    while (taken < max_characters) {
        if (pending_at_ >= pending_.size()) {
            if (Status s = fill(1); !s)
                return s;
            if (pending_at_ >= pending_.size())
                break;
        }
        const std::size_t len = character_length(static_cast<unsigned char>(pending_[pending_at_]));
        out.append(pending_, pending_at_, len);
        pending_at_ += len;
        ++taken;
    }
    return out;
}

Result<std::string> AnnexCsvReader::read_all()
{
    std::string out = pending_.substr(pending_at_);
    pending_.clear();
    pending_at_ = 0;
    for (;;) {
        const auto more = decode_one(out);
        if (!more)
            return more.status();
        if (!*more)
            break;
    }
    return out;
}

void AnnexCsvReader::rewind()
{
    pending_.clear();
    pending_at_ = 0;
    if (bytes_at_ == 0) {
        // The start of the file is still in hand: nothing to read again.
        pos_ = start_;
        return;
    }
    bytes_.clear();
    bytes_at_ = 0;
    pos_ = 0;
    at_end_ = false;
    file_->clear();
    file_->seekg(0);
    if (!*file_) {
        read_error_ = "Cannot read the CSV file " + path_.filename().string() + " again";
        return;
    }
    if (want_bytes(start_ + kLongestCharacter))
        pos_ = start_;
}

Result<std::optional<std::vector<std::string>>> AnnexCsvReader::read_row(char delimiter)
{
    using Row = std::optional<std::vector<std::string>>;
    // Decoded text arrives in chunks; the record is parsed on UTF-8 bytes, in
    // which every special character is ASCII.
    auto peek = [&](char& c) -> Result<bool> {
        if (pending_at_ >= pending_.size()) {
            if (Status s = fill(kChunkBytes); !s)
                return s;
            if (pending_at_ >= pending_.size())
                return false;
        }
        c = pending_[pending_at_];
        return true;
    };
    char c = 0;
    auto first = peek(c);
    if (!first)
        return first.status();
    if (!*first)
        return Row{};

    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;  // inside a quoted part
    bool any = false;     // the record holds a cell (or a delimiter)
    for (;;) {
        auto has = peek(c);
        if (!has)
            return has.status();
        if (!*has)
            break;
        ++pending_at_;
        if (quoted) {
            if (c == '"') {
                char next = 0;
                auto more = peek(next);
                if (!more)
                    return more.status();
                if (*more && next == '"') {
                    ++pending_at_;
                    cell.push_back('"');
                } else {
                    quoted = false;
                }
            } else {
                cell.push_back(c);
            }
            continue;
        }
        if (c == delimiter) {
            cells.push_back(std::move(cell));
            cell.clear();
            any = true;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r') {
                char next = 0;
                auto more = peek(next);
                if (!more)
                    return more.status();
                if (*more && next == '\n')
                    ++pending_at_;
            }
            if (any || !cell.empty())
                cells.push_back(std::move(cell));
            return Row{std::move(cells)};
        } else if (c == '"' && cell.empty()) {
            quoted = true;
            any = true;
        } else {
            cell.push_back(c);
            any = true;
        }
    }
    if (any || !cell.empty())
        cells.push_back(std::move(cell));
    return Row{std::move(cells)};
}

void AnnexCsvReader::close()
{
    if (file_)
        file_->close();
    bytes_.clear();
    bytes_.shrink_to_fit();
    pending_.clear();
    pending_.shrink_to_fit();
    pending_at_ = 0;
    pos_ = start_ = 0;
    bytes_at_ = 0;
    at_end_ = true;
}

}  // namespace merovan
