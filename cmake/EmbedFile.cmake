# corvane_embed_file(OUTPUT out.cpp INPUT file NAMESPACE ns NAME symbol)
# Writes a C++ source that defines `std::span<const unsigned char> ns::symbol()` holding the file's bytes.
# Run at build time (cmake -P) so that a changed input regenerates the source.
if(CMAKE_SCRIPT_MODE_FILE)
    file(READ ${INPUT} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
    file(WRITE ${OUTPUT} "// Generated from ${INPUT} by the build.\n#include <span>\n\nnamespace ${NAMESPACE} {\nnamespace {\nconst unsigned char kBytes[${size} + 1] = {\n${bytes}0};\n}  // namespace\n\nstd::span<const unsigned char> ${NAME}() { return {kBytes, ${size}}; }\n\n}  // namespace ${NAMESPACE}\n")
endif()
