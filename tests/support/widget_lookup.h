#pragma once

#include <QString>
#include <QWidget>

#include <stdexcept>
#include <string>

namespace merovan::test {

// A widget of an open window by its object name, or nothing (no window, or
// no widget of that name).
template <typename T = QWidget>
T* find_widget(const QWidget* window, const char* name)
{
    return window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

// The same for a widget the test needs: a missing one fails the test, naming
// the window ("the user window has no widget named ...").
template <typename T = QWidget>
T* widget(const QWidget* window, const char* name, const char* window_name)
{
    if (T* found = find_widget<T>(window, name))
        return found;
    throw std::runtime_error(std::string("the ") + window_name + " has no widget named " + name);
}

}  // namespace merovan::test
