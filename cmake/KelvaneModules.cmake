# SPDX-License-Identifier: GPL-3.0-or-later
# The GUI and the D-Bus queries live in shared modules that `kelvane` opens only when it
# needs them, so that the command-line modes load nothing but Qt Core, libsensors and {fmt}.
# Installed: every module in KELVANE_MODULE_INSTALL_DIR (relative to the prefix). In the build
# tree the modules sit beside the program, where it looks second.
include(GNUInstallDirs)
set(KELVANE_MODULE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/kelvane" CACHE STRING
  "Where Kelvane's own modules are installed, relative to the prefix")
if(IS_ABSOLUTE "${KELVANE_MODULE_INSTALL_DIR}")
  set(_kelvane_module_full "${KELVANE_MODULE_INSTALL_DIR}")
else()
  set(_kelvane_module_full "${CMAKE_INSTALL_PREFIX}/${KELVANE_MODULE_INSTALL_DIR}")
endif()
# The program finds them relative to itself, so a relocated prefix still works.
file(RELATIVE_PATH KELVANE_MODULE_RELATIVE_DIR "${CMAKE_INSTALL_FULL_BINDIR}" "${_kelvane_module_full}")
set(KELVANE_MODULE_OUTPUT_DIR "${PROJECT_BINARY_DIR}/shell")

# Every static library may end up inside a module.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# kelvane_add_module(target FILE_NAME [HOST] SOURCES ... LIBS ...): a module exporting only the
# symbols its own sources mark KELVANE_MODULE_EXPORT; the static libraries it links stay
# private to it, so it never binds to the program's copies.
# HOST map: a module that later modules link (kelvane-tray.so for kelvane-panel.so): it also
# exports the Kelvane C++ symbols the map names (those the later modules use), so that those
# bind to its one store and resources, and binds its own calls to itself. The program still
# sees only its KELVANE_MODULE_EXPORT entry.
# ON_HOST target: a module over such a host; what it does not define binds to the host's.
function(kelvane_add_module target file_name)
  cmake_parse_arguments(ARG "" "HOST;ON_HOST" "SOURCES;LIBS" ${ARGN})
  if(ARG_HOST)
    add_library(${target} SHARED ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES NO_SONAME OFF)
    target_link_options(${target} PRIVATE "-Wl,--version-script=${PROJECT_SOURCE_DIR}/${ARG_HOST}" -Wl,-Bsymbolic)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/${ARG_HOST}")
  elseif(ARG_ON_HOST)
    add_library(${target} MODULE ${ARG_SOURCES})
    # Not --exclude-libs nor a version script's local Kelvane symbols: either keeps the static
    # libraries' references to the host's symbols inside the module, where they stay undefined.
    target_link_options(${target} PRIVATE
      "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/kelvane-host-module.map" -Wl,-Bsymbolic)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/kelvane-host-module.map")
  else()
    add_library(${target} MODULE ${ARG_SOURCES})
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  endif()
  kelvane_defaults(${target})
  # The host after the libraries, whose references it satisfies (the linker keeps only needed ones).
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} ${ARG_ON_HOST})
  target_compile_definitions(${target} PRIVATE
    "KELVANE_MODULE_EXPORT=extern \"C\" __attribute__((visibility(\"default\")))")
  if(NOT KELVANE_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  kelvane_drop_unused_code(${target})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "${file_name}" SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${KELVANE_MODULE_OUTPUT_DIR}")
  install(TARGETS ${target} LIBRARY DESTINATION "${KELVANE_MODULE_INSTALL_DIR}")
endfunction()
