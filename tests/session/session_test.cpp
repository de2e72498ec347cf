/*
 * Checks the process-wide session object: its defaults, the folders it creates, its sign-in client
 * table, icon choice and splash picture. reset_for_tests sets the data, home and resource folders
 * and discards the current session; the next call to instance builds a new one from them. The
 * client loader is read during that construction, so a test must set the loader before it resets
 * and asks for the instance. Each test works in its own temporary folder.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <stdexcept>

#include "merovan/session.h"
#include "merovan/utils/base/json_utils.h"

using merovan::BigInt;
using merovan::Json;
using merovan::JsonUtils;
using merovan::OAuthClientConfig;
using merovan::OAuthClientTable;
using merovan::Session;

namespace {

// The callers pick a different size for each picture, so the size of a loaded image tells which
// file it came from.
void write_png(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(10, 20, 30));
    ASSERT_TRUE(image.save(path, "PNG")) << path.toStdString();
}

// Creates an empty file, which is enough where only existence counts.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// A new fixture is built for each test, so no files carry over; the session and its loader are
// global and have to be reset by hand.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here keeps the test body from running without a usable folder.
        ASSERT_TRUE(tmp.isValid());
        root = QDir(tmp.path());
        ASSERT_TRUE(root.mkpath("res/assets/icons"));
        icons = root.filePath("res/assets/icons");
        // The loader is cleared before the reset, so the next session starts with an empty client
        // table.
        Session::set_oauth_client_loader({});
        Session::reset_for_tests(root.filePath("data"), root.filePath("home"), root.filePath("res"));
    }
    void TearDown() override
    {
        // A loader installed by a test would otherwise be used by sessions built in later tests.
        Session::set_oauth_client_loader({});
        Session::reset_for_tests(root.filePath("data"), root.filePath("home"), root.filePath("res"));
    }
    QTemporaryDir tmp;
    QDir root;
    QString icons;
};

}  // namespace

TEST_F(SessionTest, ConstructionSetsTheDefaultsAndCreatesItsFolders)
{
    Session& s = Session::instance();
    EXPECT_EQ(Session::SPLASH_WIDTH, 520);
    EXPECT_EQ(Session::SPLASH_HEIGHT, 440);
    EXPECT_EQ(JsonUtils::dump(s.DEFAULT_THEME, JsonUtils::Form::Compact),
              R"({"theme":{"name":"litera","style":"light"}})");
    EXPECT_EQ(JsonUtils::dump(s.DEFAULT_FONT, JsonUtils::Form::Compact), R"({"family":"Segoe UI","size":11})");
    EXPECT_EQ(s.REDIRECT_URI, "http://localhost:8000");
    EXPECT_EQ(s.IMAGES_PATH, root.filePath("res/assets"));
    EXPECT_EQ(s.get_base_path(), root.filePath("res"));
    EXPECT_EQ(s.OS_DOCUMENTS_PATH, root.filePath("home/Documents"));
    // Only the home path was handed over; the Documents folder below it is made during
    // construction.
    EXPECT_TRUE(QFileInfo(s.OS_DOCUMENTS_PATH).isDir());
    EXPECT_EQ(merovan::DATA_PATH(), root.filePath("data"));
    EXPECT_EQ(s.get_data_path(), root.filePath("data"));
    EXPECT_EQ(merovan::CACHE_DIR(), root.filePath("data/cache"));
    EXPECT_TRUE(QFileInfo(root.filePath("data/cache")).isDir());
    EXPECT_FALSE(s.user_id());
    EXPECT_FALSE(s.pending_update_payload());
    EXPECT_TRUE(s.OAUTH2_CLIENTS().empty());
    EXPECT_EQ(s.font_manager().get_base_family(), "Segoe UI");
    EXPECT_EQ(s.font_manager().get_base_size(), 11);
}

TEST_F(SessionTest, IsOneInstanceUntilReset)
{
    Session& first = Session::instance();
    // The id has 39 digits, far beyond 64 bits, so it must come back digit for digit from the big
    // integer type.
    first.set_user_id(BigInt::from_string("181289448026289383154478846676280385117"));
    first.set_pending_update_payload(std::string(R"({"version": "2.0.0"})"));
    Session& second = Session::instance();
    EXPECT_EQ(&first, &second);
    ASSERT_TRUE(second.user_id());
    EXPECT_EQ(second.user_id()->to_string(), "181289448026289383154478846676280385117");
    second.set_user_id(std::nullopt);
    EXPECT_FALSE(first.user_id());

    // Neither earlier reference is used after this reset; the new session starts without a user id
    // or update payload and uses the new data folder.
    Session::reset_for_tests(root.filePath("data2"), root.filePath("home"), root.filePath("res"));
    Session& fresh = Session::instance();
    EXPECT_FALSE(fresh.user_id());
    EXPECT_FALSE(fresh.pending_update_payload());
    EXPECT_EQ(merovan::DATA_PATH(), root.filePath("data2"));
}

TEST_F(SessionTest, TakesTheOAuthClientTableFromItsLoader)
{
    OAuthClientTable table;
    table["Google"] = OAuthClientConfig{"id-g", "secret", "desktop", {"openid", "email"}};
    table["Yahoo"] = OAuthClientConfig{"id-y", "", "desktop", {"openid", "mail-r"}};
    // The loader captures a copy of the table and returns an optional, so that a failed load can
    // be told apart from a loaded table.
    Session::set_oauth_client_loader([table] { return std::optional<OAuthClientTable>(table); });
    Session::reset_for_tests(root.filePath("data"), root.filePath("home"), root.filePath("res"));
    EXPECT_EQ(Session::instance().OAUTH2_CLIENTS(), table);

    // A library that cannot be loaded leaves the table empty.
    Session::set_oauth_client_loader([] { return std::optional<OAuthClientTable>(); });
    Session::reset_for_tests(root.filePath("data"), root.filePath("home"), root.filePath("res"));
    EXPECT_TRUE(Session::instance().OAUTH2_CLIENTS().empty());
    // The table can also be replaced on a living session, without a reset.
    Session::instance().set_oauth2_clients(table);
    EXPECT_EQ(Session::instance().OAUTH2_CLIENTS().at("Yahoo").scope, (std::vector<std::string>{"openid", "mail-r"}));
}

TEST_F(SessionTest, ResolvesIconsByPlatform)
{
    const QString fallback = QDir(icons).filePath("app-logo.png");
    struct Case {
        QStringList present;
        bool windows;
        const char* photo;
        const char* platform;
    };
    // The photo is app-icon-photo-hq.png if present, otherwise app-logo.png. On Windows the
    // platform icon is app-icon-hq.ico, then app-logo.ico, then a PNG; elsewhere the .ico files
    // are ignored and it equals the photo.
    const Case cases[] = {
        {{"app-logo.png"}, true, "app-logo.png", "app-logo.png"},
        {{"app-logo.png", "app-icon-photo-hq.png", "app-icon-hq.ico", "app-logo.ico"},
         true,
         "app-icon-photo-hq.png",
         "app-icon-hq.ico"},
        {{"app-logo.png", "app-logo.ico"}, true, "app-logo.png", "app-logo.ico"},
        {{"app-icon-photo-hq.png", "app-icon-hq.ico"}, false, "app-icon-photo-hq.png", "app-icon-photo-hq.png"},
        {{}, true, "app-logo.png", "app-logo.png"},  // nothing exists: the default path, missing or not
    };
    for (const auto& c : cases) {
        // Starts each row with an empty folder, because a file left from the row before could win
        // the choice.
        QDir(icons).removeRecursively();
        QDir().mkpath(icons);
        for (const QString& name : c.present)
            touch(QDir(icons).filePath(name));
        const auto paths = Session::resolve_icon_paths(icons, fallback, c.windows);
        EXPECT_EQ(paths.photo, QDir(icons).filePath(c.photo)) << c.present.join(",").toStdString();
        EXPECT_EQ(paths.platform, QDir(icons).filePath(c.platform)) << c.present.join(",").toStdString();
    }

    // The last row left the folder empty, so this is the only icon the new session can find.
    touch(QDir(icons).filePath("app-icon-photo-hq.png"));
    Session::reset_for_tests(root.filePath("data"), root.filePath("home"), root.filePath("res"));
    Session& s = Session::instance();
    EXPECT_EQ(s.ICON_PHOTO_PATH(), QDir(icons).filePath("app-icon-photo-hq.png"));
    EXPECT_EQ(s.ICON_PATH(), s.ICON_PHOTO_PATH());  // not Windows
}

TEST_F(SessionTest, SplashPictureComesFromTheCacheElseThePhotoIconAndIsRetried)
{
    Session& s = Session::instance();
    // The failed attempt is not remembered: the same session finds the picture once it is written
    // below. This works because app-logo.png is the photo path even while the file is missing.
    EXPECT_FALSE(s.get_splash_photo_image());  // no picture at all

    write_png(QDir(icons).filePath("app-logo.png"), 16, 8);
    auto from_icon = s.get_splash_photo_image();
    ASSERT_TRUE(from_icon);
    EXPECT_EQ(from_icon->size(), QSize(16, 8));

    // A loaded picture is kept by its session, so a new session is needed to see the cached file.
    // The cache folder already exists, as the earlier session used the same data folder.
    Session::reset_for_tests(root.filePath("data"), root.filePath("home"), root.filePath("res"));
    write_png(QDir(merovan::CACHE_DIR()).filePath("splash_optimized.png"), 32, 24);
    Session& fresh = Session::instance();
    auto optimized = fresh.get_splash_photo_image();
    ASSERT_TRUE(optimized);
    EXPECT_EQ(optimized->size(), QSize(32, 24));
    // Kept once loaded.
    QFile::remove(QDir(merovan::CACHE_DIR()).filePath("splash_optimized.png"));
    // The 16 by 8 icon is still on disk, so a second load would return that size instead of 32 by
    // 24.
    EXPECT_EQ(fresh.get_splash_photo_image()->size(), QSize(32, 24));
}

TEST_F(SessionTest, DataFolderIsRecreatedOnEveryCallAndFailuresReachTheCaller)
{
    Session::instance();
    // The folder is removed behind the session's back; the next call must create it again, not
    // just return the stored path.
    QDir(root.filePath("data")).removeRecursively();
    EXPECT_EQ(merovan::get_data_path(), root.filePath("data"));
    EXPECT_TRUE(QFileInfo(root.filePath("data")).isDir());

    // The blocker is a regular file, so no folder can be created below it. The reset only stores
    // the path and does not throw; the error appears when the data folder is requested or the
    // session is built.
    touch(root.filePath("blocker"));
    Session::reset_for_tests(root.filePath("blocker/DATA"), root.filePath("home"), root.filePath("res"));
    EXPECT_THROW(merovan::get_data_path(), std::runtime_error);
    EXPECT_THROW(Session::instance(), std::runtime_error);
}
