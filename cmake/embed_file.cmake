# Script mode: turns INPUT into a C++ source defining merovan::embedded::SYMBOL.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
file(WRITE ${OUTPUT}
"#include <string_view>\n"
"namespace merovan::embedded {\n"
"namespace { const unsigned char data_[] = {\n${body}0x00}; }\n"
"extern const std::string_view ${SYMBOL};\n"
"const std::string_view ${SYMBOL}(reinterpret_cast<const char*>(data_), ${size});\n"
"}\n")
