#pragma once

#include <array>
#include <cstddef>

namespace merovan {

// Positions of the values of a DTE table row; every reader of a row uses
// these instead of bare numbers.
inline constexpr std::size_t COL_DTE_TYPE = 0;
inline constexpr std::size_t COL_NAME_DOCUMENT = 1;
inline constexpr std::size_t COL_GENERATION_CODE = 2;
inline constexpr std::size_t COL_CONTROL_NUMBER = 3;
inline constexpr std::size_t COL_ISSUE_DATE = 4;
inline constexpr std::size_t COL_IDENTIFICATION = 5;
inline constexpr std::size_t COL_NAME_LEGAL = 6;
inline constexpr std::size_t COL_NET_AMOUNT = 7;
inline constexpr std::size_t COL_VAT = 8;
inline constexpr std::size_t COL_WITHHELD_VAT = 9;
inline constexpr std::size_t COL_PERCEIVED_VAT = 10;
inline constexpr std::size_t COL_INCOME_TAX = 11;
inline constexpr std::size_t COL_FOVIAL = 12;
inline constexpr std::size_t COL_COTRANS = 13;
inline constexpr std::size_t COL_OTHER_TAXES = 14;
inline constexpr std::size_t COL_TOTAL = 15;
inline constexpr std::size_t COL_STATUS = 16;
inline constexpr std::size_t COL_CATEGORY = 17;
inline constexpr std::size_t COL_CURRENT_PERIOD = 18;
inline constexpr std::size_t COL_RECEPTION_STAMP = 19;
// Only in rows of the purchase categories.
inline constexpr std::size_t COL_ITEM_DESCRIPTIONS = 20;

// The values every row carries for the program's own use; the Excel export leaves them out.
inline constexpr std::array<std::size_t, 3> ROW_META_COLUMNS = {COL_CATEGORY, COL_CURRENT_PERIOD, COL_RECEPTION_STAMP};

}  // namespace merovan
