# The libraries of a Windows build (scripts/windows-deps.sh) are all static. Each target here carries
# what a static link of it needs, as its pkg-config file lists it (libcurl: OpenSSL, Winsock and the
# define that declares its functions without dllimport; libpng: zlib; cpp-httplib, one header: its OpenSSL
# flavour, Winsock and the certificate store), under the name that the Linux build's find modules give it.
function(corvane_windows_library target module)
    string(MAKE_C_IDENTIFIER "corvane_pc_${module}" var)
    pkg_check_modules(${var} REQUIRED ${module})
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${${var}_STATIC_INCLUDE_DIRS}"
        INTERFACE_COMPILE_OPTIONS "${${var}_STATIC_CFLAGS_OTHER}"
        INTERFACE_LINK_DIRECTORIES "${${var}_STATIC_LIBRARY_DIRS}"
        INTERFACE_LINK_LIBRARIES "${${var}_STATIC_LIBRARIES}")
endfunction()

find_package(PkgConfig REQUIRED)
corvane_windows_library(CURL::libcurl libcurl)
corvane_windows_library(PkgConfig::LIBUSB libusb-1.0)
corvane_windows_library(PkgConfig::LIBPNG libpng)
corvane_windows_library(PkgConfig::HTTPLIB cpp-httplib)
