/*
 * Runs the archive downloader against a loopback server and checks the file on disk, the reported
 * progress and the outcome. Each test registers answers on the fixture's server, then calls get(),
 * which downloads to one shared target path with the fixture's options. Options changed in a test
 * therefore apply to its later downloads, and a later success overwrites the file of an earlier
 * one.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "archive_downloader.h"
#include "updater_fixtures.h"

using updater::ArchiveDownloader;
using updater::test::LoopbackServer;
using updater::test::TempFolder;
using Outcome = ArchiveDownloader::Result::Outcome;
namespace fs = std::filesystem;

namespace {

struct Progress {
    std::vector<std::tuple<int, std::uint64_t, std::uint64_t>> calls;
    // The returned function holds a pointer to this object, so the Progress must outlive the
    // download it is passed to.
    ArchiveDownloader::Progress callback()
    {
        return [this](int p, std::uint64_t b, std::uint64_t e) { calls.emplace_back(p, b, e); };
    }
};

class ArchiveDownloads : public ::testing::Test {
protected:
    ArchiveDownloader::Result get(const std::string& path, Progress* progress = nullptr)
    {
        // Declared outside the call so that it is still alive while the download reports into it.
        Progress ignored;
        return ArchiveDownloader::download(server_.url(path), target_, (progress ? progress : &ignored)->callback(),
                                           options_);
    }

    LoopbackServer server_;
    TempFolder folder_;
    fs::path target_ = folder_ / "update_temp_1.0.1.zip";
    ArchiveDownloader::Options options_;
    // 307,203 bytes. The different last three bytes make a lost or repeated tail show up in the
    // comparison.
    const std::string body_ = std::string(300 * 1024, 'z') + "end";
};

}  // namespace

TEST_F(ArchiveDownloads, StreamsToDiskReportingEachWholePercentOnce)
{
    server_.on("/m.zip", LoopbackServer::Response::of(200, body_));
    Progress progress;
    const auto result = get("/m.zip", &progress);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.size, body_.size());
    EXPECT_EQ(updater::test::read_file(target_), body_);
    ASSERT_FALSE(progress.calls.empty());
    // Whole percents run from 0 to 100, so 101 calls is the most that can happen without a repeat.
    EXPECT_LE(progress.calls.size(), 101u);
    int last = -1;
    for (const auto& [percent, bytes, expected] : progress.calls) {
        EXPECT_GT(percent, last);
        // The percentage is rounded down: 153,601 of 307,203 bytes is still 49, and one byte more
        // makes it 50.
        EXPECT_EQ(static_cast<std::uint64_t>(percent), bytes * 100 / expected);
        EXPECT_EQ(expected, body_.size());
        last = percent;
    }
    EXPECT_EQ(last, 100);
}

TEST_F(ArchiveDownloads, WithoutContentLengthTheArchiveArrivesWithoutProgress)
{
    auto chunked = LoopbackServer::Response::of(200, body_);
    // A chunked answer announces no total size, so there is nothing to take a percentage of and
    // the callback must stay silent.
    chunked.chunked = true;
    server_.on("/m.zip", chunked);
    Progress progress;
    ASSERT_TRUE(get("/m.zip", &progress).ok());
    EXPECT_EQ(updater::test::read_file(target_), body_);
    EXPECT_TRUE(progress.calls.empty());
}

TEST_F(ArchiveDownloads, ErrorsCutsAndUnsafeRedirectsFail)
{
    server_.on("/gone.zip", LoopbackServer::Response::of(404, "no"));
    const auto missing = get("/gone.zip");
    EXPECT_EQ(missing.outcome, Outcome::http_error);
    EXPECT_EQ(missing.status, 404);

    auto cut = LoopbackServer::Response::of(200, body_);
    // The connection ends after 102,400 of 307,203 bytes. The short file must count as a failure,
    // not as a small archive.
    cut.cut_after = 100 * 1024;
    server_.on("/cut.zip", cut);
    EXPECT_EQ(get("/cut.zip").outcome, Outcome::failed);

    LoopbackServer::Response to_http;
    to_http.status = 302;
    to_http.location = "http://downloads.example/m.zip";
    server_.on("/plain.zip", to_http);
    const auto refused = get("/plain.zip");
    EXPECT_EQ(refused.outcome, Outcome::failed);
    // A failed name lookup would also give the outcome failed, so the error text has to show that
    // the redirect itself was refused.
    EXPECT_NE(refused.error.find("redirect"), std::string::npos);

    // The same refusal holds for the first address, before any redirect. An empty progress
    // function is passed here.
    EXPECT_EQ(ArchiveDownloader::download("http://downloads.example/m.zip", target_, {}, options_).outcome,
              Outcome::failed);
}

TEST_F(ArchiveDownloads, RedirectsOnLoopbackAreFollowed)
{
    server_.on("/m.zip", LoopbackServer::Response::of(200, body_));
    LoopbackServer::Response moved;
    moved.status = 301;
    // Plain http is accepted here because the target is on loopback, unlike the other host in the
    // test above.
    moved.location = server_.url("/m.zip");
    server_.on("/latest.zip", moved);
    ASSERT_TRUE(get("/latest.zip").ok());
    EXPECT_EQ(updater::test::read_file(target_), body_);
    EXPECT_EQ(server_.hits("/m.zip"), 1);
}

TEST_F(ArchiveDownloads, SoLongWithoutAByteEndsTheTransferWhateverCameBefore)
{
    // Part of the archive arrives at once, then nothing for four seconds. The
    // bytes already received must not count: one second without a byte ends it.
    options_.stall_timeout = std::chrono::seconds(1);
    auto stalls = LoopbackServer::Response::of(200, body_);
    // The first 204,800 bytes spread over four seconds still average about 50 KiB per second, so a
    // limit on the average rate could miss this stall.
    stalls.pause_at = 200 * 1024;
    stalls.pause = std::chrono::milliseconds(4000);
    server_.on("/stalls.zip", stalls);
    const auto stalled = get("/stalls.zip");
    EXPECT_EQ(stalled.outcome, Outcome::timed_out) << stalled.error;
    EXPECT_NE(stalled.error.find("Time-out"), std::string::npos);

    // Silence before the first byte counts the same.
    stalls.pause_at = 0;
    // The same answer is reused with its four-second pause, now placed before the first byte.
    server_.on("/late.zip", stalls);
    EXPECT_EQ(get("/late.zip").outcome, Outcome::timed_out);

    // A pause shorter than the limit is no stall, and there is no limit on the whole transfer.
    options_.stall_timeout = std::chrono::seconds(5);
    auto slow = LoopbackServer::Response::of(200, body_);
    slow.pause_at = 100 * 1024;
    // 1.5 seconds would break the one-second limit used above, so this case depends on the limit
    // having been raised to five.
    slow.pause = std::chrono::milliseconds(1500);
    server_.on("/slow.zip", slow);
    const auto slow_result = get("/slow.zip");
    EXPECT_TRUE(slow_result.ok()) << slow_result.error;
    EXPECT_EQ(updater::test::read_file(target_), body_);
}
