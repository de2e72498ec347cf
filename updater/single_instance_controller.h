#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace updater {

// Keeps one copy of the updater running: the first copy listens on a
// loopback port derived from its executable's path; a later copy sends
// "ACTIVATE" there and ends.
class SingleInstanceController {
public:
    static constexpr const char* HOST = "127.0.0.1";
    static constexpr int BASE_PORT = 42000;
    static constexpr int PORT_RANGE = 2000;
    static constexpr const char* ACTIVATE_MESSAGE = "ACTIVATE";

    // basis: the absolute path of the running updater.
    explicit SingleInstanceController(const std::string& basis);
    ~SingleInstanceController();
    SingleInstanceController(const SingleInstanceController&) = delete;
    SingleInstanceController& operator=(const SingleInstanceController&) = delete;

    // The basis lower-cased, as UTF-8, hashed with SHA-256; the first four
    // hexadecimal digits modulo PORT_RANGE, plus BASE_PORT.
    static int port_for(const std::string& basis);

    // True when this copy is the first (it then listens on a thread of its own).
    bool start_primary();
    // True when the activation message reached the first copy.
    bool notify_primary(std::chrono::milliseconds timeout = std::chrono::seconds(1));
    // Called on the listener's thread for each activation message.
    void set_activation_callback(std::function<void()> callback);
    void close();

    int port() const { return port_; }

private:
    void listen_loop();

    int port_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::function<void()> callback_;
    std::intptr_t socket_ = -1;
    int wake_[2] = {-1, -1};
    std::thread listener_;
    bool closed_ = false;
};

}  // namespace updater
