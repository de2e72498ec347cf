#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace merovan {

// The text of a PDF's first page, read with MuPDF. Each call has its own
// context, so calls may run on several threads; a broken or hostile PDF is
// a failure (nothing), never a crash.
class PdfTextExtractor {
public:
    static std::optional<std::string> first_page_text(std::string_view pdf);
};

}  // namespace merovan
