#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace merovan::test {

// One page of a generated PDF: its size in points and a line of text.
struct PdfFixturePage {
    PdfFixturePage(double w = 612, double h = 792, std::string t = {}, std::string c = {})
        : width(w), height(h), text(std::move(t)), content(std::move(c))
    {
    }
    double width;
    double height;
    std::string text;
    std::string content;  // a whole content stream instead of the text line
};

// A PDF file of the objects, numbered from 1 (the first the catalogue), with
// its cross-reference table. Inline: the programs that compile the
// download-tree generator alone need no other source.
inline std::string pdf_file(const std::vector<std::string>& objects)
{
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A valid PDF with the given pages (Helvetica text near the top left).
std::string make_pdf(const std::vector<PdfFixturePage>& pages);

}  // namespace merovan::test
