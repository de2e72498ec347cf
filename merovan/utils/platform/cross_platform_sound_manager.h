#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "merovan/utils/platform/platform_config_manager.h"

namespace merovan {

// System notification sounds ("success", "error", "warning", "info",
// "question"): Windows' message beep, afplay on macOS, paplay or aplay on
// Linux. One instance per process; its fields are fixed at construction.
class CrossPlatformSoundManager {
public:
    using Os = PlatformConfigManager::Os;

    // The five standard sound types of the Windows message beep (its flag values).
    enum class MessageBeep : unsigned {
        Ok = 0x00000000,               // MB_OK
        IconHand = 0x00000010,         // MB_ICONHAND
        IconQuestion = 0x00000020,     // MB_ICONQUESTION
        IconExclamation = 0x00000030,  // MB_ICONEXCLAMATION
        IconAsterisk = 0x00000040,     // MB_ICONASTERISK
    };

    static CrossPlatformSoundManager& instance();

    CrossPlatformSoundManager(const CrossPlatformSoundManager&) = delete;
    CrossPlatformSoundManager& operator=(const CrossPlatformSoundManager&) = delete;
    ~CrossPlatformSoundManager();

    const bool is_windows;
    const bool is_macos;
    const bool is_linux;
    const bool sound_available;

    // True when a sound was played.
    bool play_system_sound(std::string_view type = "success");
    // Plays on a thread of its own and returns at once; the future tells
    // whether a sound was played (callers need not wait for it).
    std::shared_future<bool> play_system_sound_async(std::string_view type = "success");

    // The rules, for any system.
    using FileExists = std::function<bool(const QString& path)>;
    static MessageBeep windows_beep_for(std::string_view type);
    // The sound file of a type on macOS or Linux; empty when that type has none.
    static QString sound_file_for(Os os, std::string_view type);
    static bool sound_available_for(Os os, const FileExists& exists);

    // What playing a type runs on macOS or Linux: a player and its file;
    // nothing when no sound is played.
    struct Command {
        QString program;
        QStringList arguments;
    };
    static std::optional<Command> command_for(Os os, std::string_view type, const FileExists& exists);

private:
    CrossPlatformSoundManager();
    void prune_finished_threads();

    std::mutex mutex_;
    struct Worker {
        std::shared_future<bool> done;
        std::thread thread;
    };
    std::vector<Worker> workers_;
};

}  // namespace merovan
