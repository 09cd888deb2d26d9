# Writes the bytes of the file INPUT as a C++ array named NAME, with its size, to OUTPUT.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
file(WRITE "${OUTPUT}" "// Made by the build from ${FILE_NAME}.\n#pragma once\n\n"
     "const unsigned char ${NAME}[] = {\n    ${bytes}\n};\nconst unsigned ${NAME}_size = ${size};\n")
