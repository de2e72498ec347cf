#pragma once

#include <xlsxwriter.h>

namespace merovan {

// The header row of every workbook the program writes (the DTE table and
// the annexes): bold black text, wrapped and centred both ways, on a
// 33CCCC fill.
class XlsxHeaderFormat {
public:
    // A new format of the workbook with that look; the workbook owns it.
    static lxw_format* add_to(lxw_workbook* workbook);
};

}  // namespace merovan
