# Script mode: writes INPUT as a byte array into OUTPUT_DIR/NAME.cpp and NAME.h.
file (READ "${INPUT}" hex HEX)
string (LENGTH "${hex}" hexLength)
math (EXPR size "${hexLength} / 2")
string (REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")

file (WRITE "${OUTPUT_DIR}/${NAME}.h"
"#pragma once\n\nnamespace ${NAME}\n{\nextern const unsigned char png[];\nextern const int pngSize;\n}\n")
file (WRITE "${OUTPUT_DIR}/${NAME}.cpp"
"#include \"${NAME}.h\"\n\nnamespace ${NAME}\n{\nconst unsigned char png[] = {\n    ${bytes}\n};\nconst int pngSize = ${size};\n}\n")
