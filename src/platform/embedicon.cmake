# Writes OUTPUT, a C++ source holding the built-in AppIcon (INPUT, a PNG)
# as a byte array.
#   cmake -DINPUT=<appicon.png> -DOUTPUT=<file.cpp> -P embedicon.cmake
file(SIZE "${INPUT}" size)
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
string(REPEAT "0x..," 24 line)
string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
set(text "// Made at build time by src/platform/embedicon.cmake from appicon.png; do not edit.\n")
string(APPEND text "#include \"platform/desktop.h\"\n\n")
string(APPEND text "const uint8_t kBuiltInIcon[${size}] = {\n${hex}};\n")
string(APPEND text "const size_t kBuiltInIconSize = ${size};\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
