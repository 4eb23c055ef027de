# Writes ${OUT_DIR}/${SYMBOL}.{h,cc} holding the bytes of ${IN} as a string_view.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT_DIR}/${SYMBOL}.h
  "#pragma once\n#include <string_view>\nextern const std::string_view ${SYMBOL};\n")
file(WRITE ${OUT_DIR}/${SYMBOL}.cc
  "#include \"${SYMBOL}.h\"\nstatic const char data[] = {${bytes} '\\0'};\nconst std::string_view ${SYMBOL}{data, ${size}};\n")
