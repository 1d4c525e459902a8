# SPDX-License-Identifier: GPL-3.0-or-later
# Shared compile settings for every Kelvane target.
function(kelvane_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  # Each function and object in a section of its own, for kelvane_drop_unused_code.
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  if(KELVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # GCC 12 reports std::string concatenation at -O3 as overlapping (GCC bug 105329).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
  endif()
endfunction()

# The program and its modules leave out what nothing they export or run reaches: every page of
# code a tray maps stays resident, used or not.
function(kelvane_drop_unused_code target)
  target_link_options(${target} PRIVATE -Wl,--gc-sections -Wl,-O1)
endfunction()

# Code that runs for moments (the tray's windows, menus, D-Bus items and icons) compiled for size
# in optimised builds: a module's code is resident whole once loaded, used or not, and this code
# is most of the tray's. The passes and their formatting keep the build's own optimisation.
function(kelvane_optimize_for_size target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Os>)
endfunction()

if(KELVANE_SANITIZE)
  string(REPLACE ";" "," _kelvane_san "${KELVANE_SANITIZE}")
  add_compile_options(-fsanitize=${_kelvane_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_kelvane_san})
endif()

# Adds a GoogleTest executable and registers it with CTest.
# kelvane_add_gtest(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENV VAR=value ...] [LABELS l])
function(kelvane_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kelvane_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "KELVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};KELVANE_MACHINES_DIR=${PROJECT_SOURCE_DIR}/tests/machines;QT_QPA_PLATFORM=offscreen;${ARG_ENV}"
    TIMEOUT 300)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
