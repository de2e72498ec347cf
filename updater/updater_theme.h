#pragma once

class QApplication;

namespace updater {

// The updater's fixed light theme ("litera" colours on white).
class UpdaterTheme {
public:
    static constexpr const char* BACKGROUND = "#ffffff";
    static constexpr const char* TEXT = "#343a40";
    static constexpr const char* PRIMARY = "#4582ec";
    static constexpr const char* SUCCESS = "#02b875";
    static constexpr const char* INFO = "#17a2b8";
    static constexpr const char* DANGER = "#d9534f";
    static constexpr const char* SECONDARY = "#adb5bd";
    static constexpr const char* LIGHT = "#F8F9FA";

    // Buttons carry a "tone" property ("", "success", "danger") and progress
    // bars a "bar" property ("success", "info", "danger").
    static void _apply_litera_theme(QApplication& app);
};

}  // namespace updater
