#include "tests/support/pdf_fixture.h"

#include <cstdio>

namespace merovan::test {

std::string make_pdf(const std::vector<PdfFixturePage>& pages)
{
    // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content per page.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::size_t page_object = objects.size() + 1;
        char box[128];
        std::snprintf(box, sizeof box, "[0 0 %.2f %.2f]", pages[i].width, pages[i].height);
        char position[64];
        std::snprintf(position, sizeof position, "%.2f %.2f", 36.0, pages[i].height > 60 ? pages[i].height - 48 : 4.0);
        const std::string content = !pages[i].content.empty()
                                        ? pages[i].content
                                        : "BT /F1 18 Tf " + std::string(position) + " Td (" + pages[i].text + ") Tj ET\n";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) + " /Contents " +
                          std::to_string(page_object + 1) + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
        kids += std::to_string(page_object) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    return pdf_file(objects);
}

}  // namespace merovan::test
