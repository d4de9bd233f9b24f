# cmake -DINPUT_DIR=dir -DOUTPUT=out.cpp -DNAMESPACE=ns -DNAME=symbol -P EmbedDirectory.cmake
# Writes a C++ source defining `std::span<const corvane::EmbeddedFile> ns::symbol()`: every regular file
# under INPUT_DIR with its path relative to it ("index.html", "assets/index-abc.js"), its MIME type and its
# bytes. Fails when the directory is missing or empty.
if(NOT IS_DIRECTORY "${INPUT_DIR}")
    message(FATAL_ERROR "nothing to embed: ${INPUT_DIR} does not exist")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${INPUT_DIR}" "${INPUT_DIR}/*")
list(SORT files)
if(NOT files)
    message(FATAL_ERROR "nothing to embed: ${INPUT_DIR} is empty")
endif()

set(types
    "html" "text/html; charset=utf-8"
    "js" "text/javascript; charset=utf-8"
    "mjs" "text/javascript; charset=utf-8"
    "css" "text/css; charset=utf-8"
    "json" "application/json"
    "svg" "image/svg+xml"
    "png" "image/png"
    "ico" "image/x-icon"
    "jpg" "image/jpeg"
    "webp" "image/webp"
    "woff2" "font/woff2"
    "woff" "font/woff"
    "txt" "text/plain; charset=utf-8"
    "wasm" "application/wasm")

set(arrays "")
set(entries "")
set(index 0)
foreach(relative IN LISTS files)
    file(READ "${INPUT_DIR}/${relative}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
    string(APPEND arrays "const unsigned char k${index}[${size} + 1] = {\n${bytes}0};\n")

    get_filename_component(extension "${relative}" LAST_EXT)
    string(SUBSTRING "${extension}" 1 -1 extension)
    string(TOLOWER "${extension}" extension)
    set(mime "application/octet-stream")
    list(FIND types "${extension}" found)
    if(found GREATER_EQUAL 0)
        math(EXPR at "${found} + 1")
        list(GET types ${at} mime)
    endif()
    string(APPEND entries "    {\"${relative}\", \"${mime}\", {k${index}, ${size}}},\n")
    math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT_DIR} by the build.\n#include \"main/embedded_file.h\"\n\nnamespace ${NAMESPACE} {\nnamespace {\n${arrays}\nconst corvane::EmbeddedFile kFiles[] = {\n${entries}};\n}  // namespace\n\nstd::span<const corvane::EmbeddedFile> ${NAME}() { return kFiles; }\n\n}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
