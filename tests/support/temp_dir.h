#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <string>

namespace merovan::test {

// A fresh folder removed at the end of the test.
class TempDir {
public:
    TempDir() : dir_(QDir::tempPath() + "/merovan-test-XXXXXX") {}
    std::filesystem::path path() const { return std::filesystem::path(dir_.path().toStdString()); }
    std::filesystem::path operator/(const std::string& name) const { return path() / name; }

private:
    QTemporaryDir dir_;
};

// Reads a whole file, or "" when missing.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& data);

}  // namespace merovan::test
