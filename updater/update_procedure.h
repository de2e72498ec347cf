#pragma once

#include "archive_downloader.h"
#include "installer.h"
#include "process_control.h"
#include "release_info.h"
#include "updater_paths.h"
#include "updater_view.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace updater {

// The first half of the update, on the worker thread: decides whether the
// handed-over release is newer, obtains and checks its archive, waits for
// the main program to end, and hands over to the installation.
class UpdateProcedure {
public:
    struct Timings {
        std::chrono::milliseconds polite_wait;
        std::chrono::milliseconds force_wait;
        std::chrono::milliseconds poll_start;
        std::chrono::milliseconds poll_max;
        double poll_factor;
        static Timings defaults();
    };

    struct Settings {
        std::int64_t parent_pid = 0;
        std::optional<std::string> payload;  // MEROVAN_UPDATE_PAYLOAD
        ArchiveDownloader::Options download;
        Timings timings = Timings::defaults();
    };

    UpdateProcedure(const UpdaterPaths& paths, UpdaterView& view, std::shared_ptr<ProcessControl> processes,
                    Installer& installer, Settings settings);

    void process_update();
    // The "version" of "version.json", else "1.0.0.0".
    nlohmann::ordered_json get_local_version() const;
    // The release handed over; nothing after an error state was shown.
    std::optional<ReleaseInfo> fetch_latest_release();
    void download_and_apply_update(const ReleaseInfo& release, const std::string& release_type);
    bool _ensure_parent_can_close_before_install();
    // True when the process ended within the time-out.
    bool _adaptive_poll(std::chrono::milliseconds timeout);

    bool parent_closed_by_updater() const { return parent_closed_by_updater_; }
    std::filesystem::path cached_archive(const nlohmann::ordered_json& version) const;
    static std::string sanitize_version_for_filename(const nlohmann::ordered_json& version);

private:
    bool cached_archive_usable(const std::filesystem::path& archive, const ReleaseInfo& release,
                               const std::string& release_type) const;

    const UpdaterPaths& paths_;
    UpdaterView& view_;
    std::shared_ptr<ProcessControl> processes_;
    Installer& installer_;
    Settings settings_;
    std::atomic<bool> parent_closed_by_updater_{false};
};

}  // namespace updater
