/*
 * Plays short notification sounds by turning a type name into a Windows beep or into a player
 * program with a sound file. The static functions choose from the system and a file test handed to
 * them, and keep no state. play_system_sound applies them to the running system and waits for the
 * player. play_system_sound_async makes the same call on a thread kept in workers_, which mutex_
 * guards; finished threads are joined at the next asynchronous call, the remaining ones in the
 * destructor.
 */
#include "merovan/utils/platform/cross_platform_sound_manager.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "merovan/utils/platform/process_runner.h"

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace merovan {

namespace {

// A system sound lasts a second or two; a player that hangs is ended.
constexpr int PLAYER_TIMEOUT_MS = 10000;

bool file_exists(const QString& path)
{
    // A folder under that name does not count, neither as a player nor as a sound.
    return QFileInfo(path).isFile();
}

// The Linux players, in order of preference.
constexpr const char* LINUX_PLAYERS[] = {"/usr/bin/paplay", "/usr/bin/aplay"};

}  // namespace

CrossPlatformSoundManager& CrossPlatformSoundManager::instance()
{
    static CrossPlatformSoundManager manager;
    return manager;
}

// sound_available is settled here once. A player installed later stays unnoticed until the program
// restarts, because play_system_sound stops at this flag.
CrossPlatformSoundManager::CrossPlatformSoundManager()
    : is_windows(PlatformConfigManager::is_windows()),
      is_macos(PlatformConfigManager::is_macos()),
      is_linux(PlatformConfigManager::is_linux()),
      sound_available(sound_available_for(PlatformConfigManager::current_os(), file_exists))
{
}

CrossPlatformSoundManager::~CrossPlatformSoundManager()
{
    // At exit the sounds still playing are short and bounded by the player
    // time-out; joining keeps them from running into static destruction.
    std::lock_guard lock(mutex_);
    // Joining while holding the lock cannot deadlock, since the worker threads never take mutex_.
    // Destroying a thread that is still joinable would terminate the process.
    for (auto& worker : workers_)
        if (worker.thread.joinable())
            worker.thread.join();
}

CrossPlatformSoundManager::MessageBeep CrossPlatformSoundManager::windows_beep_for(std::string_view type)
{
    if (type == "error")
        return MessageBeep::IconHand;
    if (type == "warning")
        return MessageBeep::IconExclamation;
    if (type == "info")
        return MessageBeep::IconAsterisk;
    if (type == "question")
        return MessageBeep::IconQuestion;
    // "success" and unknown names both end up here.
    return MessageBeep::Ok;
}

// On macOS unknown names fall back to Glass. Linux has no fallback: "question" gives an empty path
// there, so command_for returns nothing and no sound is played.
QString CrossPlatformSoundManager::sound_file_for(Os os, std::string_view type)
{
    if (os == Os::MacOS) {
        if (type == "error")
            return QStringLiteral("/System/Library/Sounds/Sosumi.aiff");
        if (type == "warning")
            return QStringLiteral("/System/Library/Sounds/Tink.aiff");
        if (type == "info")
            return QStringLiteral("/System/Library/Sounds/Pop.aiff");
        return QStringLiteral("/System/Library/Sounds/Glass.aiff");
    }
    if (os == Os::Linux) {
        if (type == "success")
            return QStringLiteral("/usr/share/sounds/alsa/Front_Left.wav");
        if (type == "error")
            return QStringLiteral("/usr/share/sounds/alsa/Front_Right.wav");
        if (type == "warning")
            return QStringLiteral("/usr/share/sounds/alsa/Rear_Left.wav");
        if (type == "info")
            return QStringLiteral("/usr/share/sounds/alsa/Rear_Right.wav");
    }
    return {};
}

bool CrossPlatformSoundManager::sound_available_for(Os os, const FileExists& exists)
{
    switch (os) {
        case Os::Windows:
            return true;  // the message beep is part of the system
        case Os::MacOS:
            return exists(QStringLiteral("/usr/bin/afplay"));
        case Os::Linux:
            // One player is enough; command_for later takes the first one present.
            return std::any_of(std::begin(LINUX_PLAYERS), std::end(LINUX_PLAYERS),
                               [&](const char* player) { return exists(QString::fromLatin1(player)); });
        case Os::Other:
            return false;
    }
    return false;
}

std::optional<CrossPlatformSoundManager::Command> CrossPlatformSoundManager::command_for(Os os, std::string_view type,
                                                                                         const FileExists& exists)
{
    const QString file = sound_file_for(os, type);
    // Windows and other systems also leave here, as sound_file_for has no path for them.
    if (file.isEmpty() || !exists(file))
        return std::nullopt;
    if (os == Os::MacOS)
        return Command{QStringLiteral("/usr/bin/afplay"), {file}};
    if (os == Os::Linux) {
        // With only aplay installed, the test for paplay fails and the command becomes
        // /usr/bin/aplay with the file as its single argument.
        for (const char* player : LINUX_PLAYERS) {
            const QString program = QString::fromLatin1(player);
            if (exists(program))
                return Command{program, {file}};
        }
    }
    return std::nullopt;
}

bool CrossPlatformSoundManager::play_system_sound(std::string_view type)
{
    if (!sound_available)
        return false;
    // Standard exceptions become false here. On the asynchronous path one that escaped the thread
    // function would terminate the process, and the promise would never get its value.
    try {
        if (is_windows) {
#if defined(Q_OS_WIN)
            ::MessageBeep(static_cast<UINT>(windows_beep_for(type)));
#endif
            return true;
        }
        const auto command = command_for(PlatformConfigManager::current_os(), type, file_exists);
        if (!command)
            return false;
        const auto result = ProcessRunner::run(command->program, command->arguments, PLAYER_TIMEOUT_MS);
        if (!result.started) {
            std::fprintf(stderr, "Error reproduciendo sonido: %s\n", result.error.toLocal8Bit().constData());
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error reproduciendo sonido: %s\n", e.what());
        return false;
    }
}

// The caller must hold mutex_. The zero wait only polls, so a sound still playing delays nobody. A
// ready future means the value is set, so the join waits just for the thread's last steps. It is
// still required, because erasing a joinable thread would terminate the process.
void CrossPlatformSoundManager::prune_finished_threads()
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            if (it->thread.joinable())
                it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

std::shared_future<bool> CrossPlatformSoundManager::play_system_sound_async(std::string_view type)
{
    // The lambda shares ownership of the promise, which therefore outlives this call. It also
    // takes its own string copy of the type, as the caller's view may be gone before the thread
    // reads it.
    auto promise = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> done = promise->get_future().share();
    std::lock_guard lock(mutex_);
    prune_finished_threads();
    // Not a registry worker: one short sound, bounded by the player's time-out and joined by this manager.
    workers_.push_back({done, std::thread([this, promise, kind = std::string(type)] {
                            promise->set_value(play_system_sound(kind));
                        })});
    return done;
}

}  // namespace merovan
