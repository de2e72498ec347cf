#pragma once

#include <QFont>
#include <QString>

#include <string>
#include <tuple>

namespace updater {

// The updater's fonts: one family, sizes by name.
class FontManager {
public:
    explicit FontManager(QString family = QStringLiteral("Segoe UI"), int base_size = 11);

    // small 9, normal 11, medium 13, large 14, xlarge 16; the base size for any other name.
    int size_of(const std::string& size_name) const;
    std::tuple<QString, int, std::string> get_font_tuple(const std::string& size_name,
                                                         const std::string& weight = "normal") const;
    QFont get_font(const std::string& size_name, const std::string& weight = "normal") const;

private:
    QString family_;
    int base_size_;
};

}  // namespace updater
