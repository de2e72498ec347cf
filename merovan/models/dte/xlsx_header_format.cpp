#include "merovan/models/dte/xlsx_header_format.h"

namespace merovan {

lxw_format* XlsxHeaderFormat::add_to(lxw_workbook* workbook)
{
    lxw_format* header = workbook_add_format(workbook);
    format_set_bold(header);
    format_set_font_color(header, LXW_COLOR_BLACK);
    format_set_pattern(header, LXW_PATTERN_SOLID);
    format_set_bg_color(header, 0x33CCCC);
    format_set_text_wrap(header);
    format_set_align(header, LXW_ALIGN_CENTER);
    format_set_align(header, LXW_ALIGN_VERTICAL_CENTER);
    return header;
}

}  // namespace merovan
