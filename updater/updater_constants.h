#pragma once

#include <chrono>
#include <cstdint>

namespace updater {

// The updater's own version: a release replaces the updater's executable
// only when its updater_version is newer.
inline constexpr const char* UPDATER_VERSION = "1.0.1";
// The installed version assumed when "version.json" gives none.
inline constexpr const char* FALLBACK_VERSION = "1.0.0.0";

// An archive may unpack to at most this many times its own size; a zip
// bomb goes far past it, a release of programs and assets stays well below.
inline constexpr std::uint64_t UNPACKED_SIZE_FACTOR = 32;

using namespace std::chrono_literals;

// Waits for the main program's process to end by itself, then after ending it by force.
inline constexpr std::chrono::milliseconds PARENT_POLITE_WAIT = 3000ms;
inline constexpr std::chrono::milliseconds PARENT_FORCE_WAIT = 2500ms;
// The growing pause between two tests of the main program's process.
inline constexpr std::chrono::milliseconds POLL_INTERVAL_START = 50ms;
inline constexpr double POLL_BACKOFF_FACTOR = 1.6;
inline constexpr std::chrono::milliseconds POLL_INTERVAL_MAX = 250ms;
// Countdown before the main program is started again (manual update; otherwise 1 second).
inline constexpr int AUTO_LAUNCH_COUNTDOWN_S = 3;
// Between hiding and destroying the window once the main program was started.
inline constexpr std::chrono::milliseconds UPDATER_EXIT_GRACE = 180ms;
// A swap script's record older than this is taken for one that never finished.
inline constexpr std::chrono::minutes SWAP_RECORD_LIFETIME{10};
// A manual update's error closes the window by itself after this long.
inline constexpr std::chrono::milliseconds MANUAL_ERROR_CLOSE = 4000ms;

}  // namespace updater
