# The tests of the Windows build (scripts/build.sh windows), run by ctest under Wine: each test program
# starts through the toolchain's emulator (cmake/toolchain-mingw64.cmake: wine, with WINEDEBUG=-all and a
# Wine prefix of this build folder's own). A GoogleTest program runs whole, as one test: under Wine a
# process takes a second or two to start, so one per case would cost minutes, and a skipped case fails it.
#
# Left out here, each for its reason (the README's "Windows" section lists them too): the window's tests
# (the window is not built for Windows yet), the driver's Linux backend and polkit tests, the emulated
# USB bus (umockdev emulates Linux's device files), Debian's TI file library, the runtime without room for
# a thread (Linux's address-space limit), the freed-memory and long-session tests (they count and replace
# glibc's allocator), the runner program started by fork and pipes from a test (cli_install_test,
# cli_login_test: the script below does the same through the real program under Wine), and the API
# stand-in tool (it runs on the build machine; its Windows twin would need signalfd's like).

set(corvane_wine_environment "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix" "WINEDEBUG=-all")

add_executable(corvane_unit_tests ${corvane_portable_unit_tests})
target_link_libraries(corvane_unit_tests PRIVATE ${corvane_portable_unit_test_libraries})
target_compile_definitions(corvane_unit_tests PRIVATE CORVANE_WYCHEPROOF_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data/wycheproof")

add_executable(corvane_overlap_tests unit/overlap_test.cpp)
target_link_libraries(corvane_overlap_tests PRIVATE corvane_test_support corvane_tls_test_support corvane_api_standin
                                                    GTest::gtest_main)

add_executable(tls_test_support_test unit/tls_test_support_test.cpp)
target_link_libraries(tls_test_support_test PRIVATE corvane_tls_test_support CURL::libcurl GTest::gtest_main)

# Wine's first start in a new prefix sets the prefix up (some ten seconds); the tests wait for it rather
# than race to make it. The program's own --version is the first thing run.
add_test(NAME windows_wine_prefix COMMAND corvane-cli --version)
set_tests_properties(windows_wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300
                                                  PASS_REGULAR_EXPRESSION "corvane-cli [0-9]+\\.[0-9]+")

# The driver set-up's Windows pieces: the elevated start through the shell (with a probe beside the test in
# the elevated copy's place), the exit-code table, the private folder, libwdi's package preparation
# (libwdi.dll copied beside the test).
add_executable(corvane_exit_probe windows/exit_probe.cpp)
add_executable(driver_windows_test windows/driver_windows_test.cpp)
target_link_libraries(driver_windows_test PRIVATE corvane_driver corvane_libwdi_headers advapi32 GTest::gtest_main)
add_dependencies(driver_windows_test corvane_exit_probe)
corvane_copy_shipped_dlls(driver_windows_test)

set(corvane_windows_test_programs corvane_unit_tests corvane_overlap_tests tls_test_support_test driver_windows_test)
foreach(program ${corvane_windows_test_programs})
    add_test(NAME windows_${program} COMMAND ${program})
endforeach()

# Each program imports Windows' own DLLs only: libstdc++, libgcc, winpthread and our libraries are in it.
find_program(CORVANE_MINGW_OBJDUMP NAMES ${CORVANE_MINGW_TRIPLET}-objdump REQUIRED)
foreach(program corvane-cli ${corvane_windows_test_programs})
    add_test(NAME windows_imports_${program}
             COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CORVANE_MINGW_OBJDUMP} -DPROGRAM=$<TARGET_FILE:${program}>
                     -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_imports.cmake)
endforeach()

# The program under Wine against the simulated calculator, byte for byte as the Linux build of the same
# clone, and its sign-in and installation over HTTPS from the API stand-in running natively on loopback.
# Needs that Linux build (scripts/build.sh, then scripts/build.sh windows passes its folder).
set(CORVANE_LINUX_BUILD "" CACHE PATH "A Linux build of this tree, for the tests that compare with it")
if(CORVANE_LINUX_BUILD)
    add_test(NAME windows_cli_under_wine
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/cli/corvane_cli_wine_test.sh $<TARGET_FILE:corvane-cli>
                     ${CORVANE_LINUX_BUILD}/tools/corvane-cli ${CORVANE_LINUX_BUILD}/tools/corvane-api-standin)
    set_tests_properties(windows_cli_under_wine PROPERTIES ENVIRONMENT "${corvane_wine_environment}")
    list(APPEND corvane_windows_wine_tests windows_cli_under_wine)
endif()

foreach(program ${corvane_windows_test_programs})
    list(APPEND corvane_windows_wine_tests windows_${program})
endforeach()
set_tests_properties(${corvane_windows_wine_tests} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 900
                                                           FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
