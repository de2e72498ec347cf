#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merovan/utils/base/status.h"

namespace merovan {

// A CSV file opened as text in one of the fixed encodings of the annex
// import ("utf-8", "cp1252", "iso-8859-1"). Reads hand back UTF-8 text; bytes
// the chosen encoding cannot decode fail the read that meets them. Under
// "utf-8" a byte-order mark at the start is skipped. The file is read in
// chunks as the reads go on, never whole. One thread at a time.
class AnnexCsvReader {
public:
    static constexpr std::size_t TEST_CHARACTERS = 2048;

    // Tries "utf-8", "cp1252" and "iso-8859-1" in this order on the first
    // 2048 characters and opens the file with the first that decodes them,
    // positioned at the start. Windows-1252 leaves five bytes undefined
    // (0x81, 0x8D, 0x8F, 0x90, 0x9D): a file holding one is opened as
    // ISO-8859-1, which decodes any byte. A fallback is logged as a warning.
    // A file that cannot be read is a failure.
    static Result<AnnexCsvReader> open_csv_with_fallback(const std::filesystem::path& path);

    const std::string& encoding() const { return encoding_; }
    const std::filesystem::path& path() const { return path_; }

    // Up to max_characters more characters (code points), as UTF-8; empty at the end.
    Result<std::string> read(std::size_t max_characters);
    // The rest of the file.
    Result<std::string> read_all();
    // Back to the first character (after a UTF-8 byte-order mark). A file
    // that cannot be read again fails the next read.
    void rewind();

    // The next record split on the delimiter, with double quotes as the
    // quote character and doubled quotes inside quoted cells; a record ends
    // at CR, LF or CR LF outside quotes. An empty line gives an empty
    // record; nothing at the end of the file.
    Result<std::optional<std::vector<std::string>>> read_row(char delimiter);

    void close();

private:
    AnnexCsvReader(std::filesystem::path path, std::unique_ptr<std::ifstream> file, std::string head,
                   std::string encoding, std::size_t start);

    // Keeps at least `count` undecoded bytes at hand, or all that are left.
    Status want_bytes(std::size_t count);
    // Decodes one character into out; false at the end of the file.
    Result<bool> decode_one(std::string& out);
    // Makes at least `count` decoded bytes (or all that is left) available.
    Status fill(std::size_t count);

    std::filesystem::path path_;
    std::unique_ptr<std::ifstream> file_;
    std::string encoding_;
    std::size_t start_ = 0;      // after the byte-order mark
    std::string bytes_;          // undecoded bytes read from the file
    std::uint64_t bytes_at_ = 0;  // the file offset of bytes_[0]
    std::size_t pos_ = 0;        // next byte of bytes_ to decode
    bool at_end_ = false;        // bytes_ holds the file's last byte
    std::string pending_;        // decoded, not yet handed out
    std::size_t pending_at_ = 0;
    std::optional<std::string> read_error_;  // the file failed: every later read fails
};

}  // namespace merovan
