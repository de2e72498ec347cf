#pragma once

#include <QString>

#include <string_view>

namespace merovan {

// The program keeps its texts as UTF-8; Qt wants them as QString.
class QtTextUtils {
public:
    // UTF-8 text as a QString, without an intermediate std::string.
    static QString from_utf8(std::string_view text)
    {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
};

}  // namespace merovan
