/*
 * Checks how the program decides between development and production, where its data folder lies,
 * and which release key fits the machine. Most rules are tested through functions that take the
 * environment, folders, system or architecture as arguments, so one machine can cover every
 * platform. The remaining tests call the argument-free forms, which read replaceable global state
 * or the real host. Those tests set the environment reader or folder overrides first, because that
 * state is shared across the process.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/utsname.h>

#include <map>
#include <optional>
#include <string>

#include "merovan/session.h"
#include "merovan/utils/platform/env_utils.h"
#include "merovan/utils/platform/platform_config_manager.h"
#include "merovan/utils/platform/platform_paths.h"
#include "merovan/utils/base/build_info.h"

using merovan::EnvUtils;
using merovan::PlatformConfigManager;
using merovan::PlatformPaths;
using Os = PlatformConfigManager::Os;

namespace {

// The ASSERT leaves only this helper, not the calling test, though the test is still marked as
// failed. The file is closed when the QFile goes out of scope, so its content is on disk before
// the caller reads it.
void write_file(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The returned reader holds its own copy of the map, so it stays valid after being stored by
// set_environment_reader. A missing name gives nullopt, which differs from a variable set to an
// empty string.
EnvUtils::EnvironmentReader fixed_environment(std::map<std::string, std::string> vars)
{
    return [vars](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

}  // namespace

// A channel of dev or prod, trimmed and in either case, decides at once. With any other value, an
// empty one or none, the DEV file decides, and without that file the mode is production.
TEST(EnvUtils, ChannelVariableThenDevFileDecideTheMode)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    struct Case {
        std::optional<std::string> channel;
        std::optional<QByteArray> dev_file;
        bool expected;
    };
    // In the file, lines without an equals sign, blank lines and lines starting with # are
    // skipped, and spaces and letter case around the key and value are ignored. The key and value
    // must match in full: "development" is not dev, and MEROVAN_ENV_X is another key.
    const Case cases[] = {
        {" Dev ", "MEROVAN_ENV=prod\n", true},
        {"prod", "MEROVAN_ENV=dev\n", false},
        {"PROD", std::nullopt, false},
        {"test", "MEROVAN_ENV=dev\n", true},  // unknown channel: the file decides
        {"", "MEROVAN_ENV=dev\n", true},
        {std::nullopt, std::nullopt, false},
        {std::nullopt, "# MEROVAN_ENV=prod\n merovan_env = DEV \n", true},
        {std::nullopt, "MEROVAN_ENV=prod\nMEROVAN_ENV=dev\n", false},  // the first line decides
        {std::nullopt, "OTHER=1\nno equals sign\n\n   \nMEROVAN_ENV=dev", true},
        {std::nullopt, "MEROVAN_ENV=development\n", false},
        {std::nullopt, "MEROVAN_ENV_X=dev\n", false},
        {std::nullopt, "", false},
        {std::nullopt, "\r\nMEROVAN_ENV=dev\r\n", true},
    };
    for (const auto& c : cases) {
        // Removes the previous row's file, so that a row without a dev_file really runs without
        // one.
        QFile::remove(tmp.filePath("DEV"));
        if (c.dev_file)
            write_file(tmp.filePath("DEV"), *c.dev_file);
        std::map<std::string, std::string> vars;
        if (c.channel)
            vars["MEROVAN_BUILD_CHANNEL"] = *c.channel;
        EXPECT_EQ(EnvUtils::is_dev_environment(fixed_environment(vars), tmp.path()), c.expected)
            << "channel=" << c.channel.value_or("(unset)") << " file=" << c.dev_file.value_or("(none)").toStdString();
    }

    // "DEV" that cannot be read (a folder): production.
    QFile::remove(tmp.filePath("DEV"));
    ASSERT_TRUE(QDir(tmp.path()).mkdir("DEV"));
    EXPECT_FALSE(EnvUtils::is_dev_environment(fixed_environment({}), tmp.path()));
}

TEST(EnvUtils, DefaultReadsTheEnvironmentSeamAndTheResourceFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The third argument is the resource folder, which is where the call without arguments looks
    // for DEV.
    merovan::Session::reset_for_tests(tmp.filePath("data"), tmp.filePath("home"), tmp.path());
    write_file(tmp.filePath("DEV"), "MEROVAN_ENV=dev\n");

    EnvUtils::set_environment_reader(fixed_environment({}));
    EXPECT_TRUE(EnvUtils::is_dev_environment());
    // An installed reader replaces the whole environment, so even PATH is unset under an empty
    // map.
    EXPECT_FALSE(EnvUtils::get_env("PATH"));
    EnvUtils::set_environment_reader(fixed_environment({{"MEROVAN_BUILD_CHANNEL", "prod"}}));
    EXPECT_FALSE(EnvUtils::is_dev_environment());
    EXPECT_EQ(EnvUtils::get_env("MEROVAN_BUILD_CHANNEL"), "prod");

    // An empty function brings back the real process environment, as the variable set next shows.
    EnvUtils::set_environment_reader({});
    qputenv("MEROVAN_TEST_ENV_SEAM", "real");
    EXPECT_EQ(EnvUtils::get_env("MEROVAN_TEST_ENV_SEAM"), "real");
    qunsetenv("MEROVAN_TEST_ENV_SEAM");
    EXPECT_FALSE(EnvUtils::get_env("MEROVAN_TEST_ENV_SEAM"));
    // The temporary folder is deleted when the test ends, so it must not stay behind as the
    // resource folder.
    merovan::Session::reset_for_tests(tmp.filePath("data"), tmp.filePath("home"), {});
}

TEST(PlatformPaths, DataFolderRules)
{
    struct Case {
        bool development_layout;
        Os os;
        const char* expected;
    };
    // The development layout wins over the system and puts DATA under the resource folder.
    // Otherwise macOS and Linux use a folder under the home folder, and Windows uses one beside
    // the executable.
    const Case cases[] = {
        {true, Os::Linux, "/res/DATA"},
        {true, Os::MacOS, "/res/DATA"},
        {true, Os::Windows, "/res/DATA"},
        {false, Os::MacOS, "/home/u/Library/Application Support/Merovan/DATA"},
        {false, Os::Linux, "/home/u/.local/share/merovan/DATA"},
        {false, Os::Windows, "/opt/bin/DATA"},
    };
    for (const auto& c : cases) {
        PlatformPaths::DataPathInputs in;
        in.development_layout = c.development_layout;
        in.os = c.os;
        in.resource_folder = "/res";
        in.home_folder = "/home/u";
        in.executable_dir = "/opt/bin";
        EXPECT_EQ(PlatformPaths::data_path_for(in), c.expected) << static_cast<int>(c.os) << c.development_layout;
    }
}

TEST(PlatformPaths, PackagedWhenTheInstalledMarkerExists)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QDir root(tmp.path());
    ASSERT_TRUE(root.mkpath("prefix/bin"));
    ASSERT_TRUE(root.mkpath("prefix/share/merovan"));
    // The marker is looked up relative to the executable's folder: from prefix/bin it is
    // prefix/share/merovan/packaged.
    const QString bin = root.filePath("prefix/bin");
    EXPECT_FALSE(PlatformPaths::is_packaged_at(bin));
    ASSERT_TRUE(root.mkdir("prefix/share/merovan/packaged"));  // a folder is no marker
    EXPECT_FALSE(PlatformPaths::is_packaged_at(bin));
    // The folder has to go first, since the marker file takes the same name.
    ASSERT_TRUE(root.rmdir("prefix/share/merovan/packaged"));
    write_file(root.filePath("prefix/share/merovan/packaged"), "1.0.0\n");
    EXPECT_TRUE(PlatformPaths::is_packaged_at(bin));
    EXPECT_EQ(PlatformPaths::packaged_resource_dir(bin), root.filePath("prefix/share/merovan"));

    // The test programs run from the build tree: unpackaged, the project folder serves.
    PlatformPaths::set_overrides_for_tests({}, {});
    // Empty overrides were set just before, so these answers come from the real executable's
    // location and not from folders left by an earlier test.
    EXPECT_FALSE(PlatformPaths::is_packaged());
    EXPECT_TRUE(PlatformPaths::is_development_layout());
    EXPECT_EQ(PlatformPaths::get_base_path(), QDir::cleanPath(MEROVAN_SOURCE_DIR));
    EXPECT_EQ(PlatformPaths::data_path(), QDir(QDir::cleanPath(MEROVAN_SOURCE_DIR)).filePath("DATA"));
}

// The log is configured before the application object exists, so the
// program's own folder comes from the system, not from the toolkit.
TEST(PlatformPaths, TheExecutableIsTheSystemsOwnAnswer)
{
    // The canonical path has symbolic links resolved, so the comparison also holds when the test
    // is started through a link.
    const QString own = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    EXPECT_EQ(PlatformPaths::native_executable_path(), own);
    EXPECT_EQ(PlatformPaths::executable_dir(), QFileInfo(own).absolutePath());
}

TEST(PlatformConfigManager, ReleasePlatformKeys)
{
    struct Case {
        Os os;
        const char* architecture;
        const char* default_target;
        const char* expected;
    };
    // Only macOS looks at the architecture, and arm64 and aarch64 count as the same there. The
    // default target is used only for Os::Other: Windows with the default "other" still gives
    // "windows", while Os::Other with "custom" gives "custom".
    const Case cases[] = {
        {Os::MacOS, "arm64", "windows", "macos-arm"},    {Os::MacOS, "aarch64", "windows", "macos-arm"},
        {Os::MacOS, "x86_64", "windows", "macos-intel"}, {Os::Windows, "amd64", "windows", "windows"},
        {Os::Windows, "arm64", "other", "windows"},      {Os::Linux, "x86_64", "windows", "linux"},
        {Os::Linux, "aarch64", "windows", "linux"},      {Os::Other, "x86_64", "windows", "windows"},
        {Os::Other, "x86_64", "custom", "custom"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlatformConfigManager::release_platform_for(c.os, c.architecture, c.default_target), c.expected)
            << static_cast<int>(c.os) << " " << c.architecture;
    // An ARM processor alone is not enough; the system must be macOS too.
    EXPECT_FALSE(PlatformConfigManager::is_apple_silicon_for(Os::Linux, "arm64"));
    EXPECT_TRUE(PlatformConfigManager::is_apple_silicon_for(Os::MacOS, "aarch64"));
}

// Describes the host itself, so these expectations hold only when the tests run on Linux.
TEST(PlatformConfigManager, DescribesThisMachine)
{
    EXPECT_TRUE(PlatformConfigManager::is_linux());
    EXPECT_FALSE(PlatformConfigManager::is_windows());
    EXPECT_FALSE(PlatformConfigManager::is_macos());
    EXPECT_FALSE(PlatformConfigManager::is_apple_silicon());
    struct utsname info {};
    ASSERT_EQ(uname(&info), 0);
    std::string machine = info.machine;
    // The reported architecture is in lower case, so the expected name is lowered as well. The
    // cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char& ch : machine)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(PlatformConfigManager::get_machine_architecture(), machine);
    EXPECT_EQ(PlatformConfigManager::get_release_platform(), "linux");
}
