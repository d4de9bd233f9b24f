cmake_minimum_required(VERSION 3.25)
# Fails when PROGRAM (a Windows .exe) imports a DLL that is not Windows' own: a MinGW runtime DLL
# (libstdc++, libgcc, winpthread) or a library DLL would have to be shipped beside it.
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DPROGRAM=X.exe -P check_imports.cmake
set(windows_dlls
    advapi32.dll bcrypt.dll crypt32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll oleaut32.dll
    setupapi.dll shell32.dll user32.dll winusb.dll ws2_32.dll)

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
if(NOT lines)
    message(FATAL_ERROR "${PROGRAM} imports no DLL at all: not a Windows program?")
endif()
set(foreign "")
foreach(line IN LISTS lines)
    string(REPLACE "DLL Name: " "" dll "${line}")
    string(STRIP "${dll}" dll)
    message(STATUS "${dll}")
    string(TOLOWER "${dll}" lower)
    if(NOT lower IN_LIST windows_dlls)
        list(APPEND foreign ${dll})
    endif()
endforeach()
if(foreign)
    message(FATAL_ERROR "${PROGRAM} imports DLLs that are not Windows' own: ${foreign}")
endif()
