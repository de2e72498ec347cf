#include "merovan/models/mail/pdf_text_extractor.h"

#include <mupdf/fitz.h>

namespace merovan {

namespace {

// A broken PDF is an expected input here: its complaints are not printed.
void quiet(void*, const char*) {}

}  // namespace

std::optional<std::string> PdfTextExtractor::first_page_text(std::string_view pdf)
{
    if (pdf.empty())
        return std::nullopt;
    fz_context* ctx = fz_new_context(nullptr, nullptr, 32u << 20);
    if (!ctx)
        return std::nullopt;
    fz_set_error_callback(ctx, quiet, nullptr);
    fz_set_warning_callback(ctx, quiet, nullptr);
    std::optional<std::string> text;
    fz_stream* stream = nullptr;
    fz_document* document = nullptr;
    fz_page* page = nullptr;
    fz_stext_page* stext = nullptr;
    fz_buffer* buffer = nullptr;
    fz_var(stream);
    fz_var(document);
    fz_var(page);
    fz_var(stext);
    fz_var(buffer);
    fz_try(ctx)
    {
        fz_register_document_handlers(ctx);
        stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size());
        document = fz_open_document_with_stream(ctx, "application/pdf", stream);
        if (fz_count_pages(ctx, document) < 1)
            fz_throw(ctx, FZ_ERROR_GENERIC, "no pages");
        page = fz_load_page(ctx, document, 0);
        stext = fz_new_stext_page_from_page(ctx, page, nullptr);
        buffer = fz_new_buffer_from_stext_page(ctx, stext);
        unsigned char* data = nullptr;
        const size_t size = fz_buffer_storage(ctx, buffer, &data);
        text = std::string(reinterpret_cast<const char*>(data), size);
    }
    fz_always(ctx)
    {
        fz_drop_buffer(ctx, buffer);
        fz_drop_stext_page(ctx, stext);
        fz_drop_page(ctx, page);
        fz_drop_document(ctx, document);
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx)
    {
        text.reset();
    }
    fz_drop_context(ctx);
    return text;
}

}  // namespace merovan
