#pragma once

class QWidget;

namespace updater {

// Window placement for the updater's one window.
class BaseGeometryMixin {
public:
    virtual ~BaseGeometryMixin() = default;

    // Centred, 50 pixels above the middle, never off the top-left corner;
    // the minimum size is 100 pixels smaller (at least 400 x 300).
    static void set_geometry_position(QWidget* window, int width = 520, int height = 440);
    // Shown, raised and focused, kept on top for one second.
    static void show_on_top(QWidget* window);
};

}  // namespace updater
