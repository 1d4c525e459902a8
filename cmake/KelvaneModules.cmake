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

# kelvane_add_module(target FILE_NAME SOURCES ... LIBS ...): a module exporting only the
# symbols its own sources mark KELVANE_MODULE_EXPORT; the static libraries it links stay
# private to it, so it never binds to the program's copies.
function(kelvane_add_module target file_name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  kelvane_defaults(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_compile_definitions(${target} PRIVATE
    "KELVANE_MODULE_EXPORT=extern \"C\" __attribute__((visibility(\"default\")))")
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  if(NOT KELVANE_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "${file_name}" SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${KELVANE_MODULE_OUTPUT_DIR}")
  install(TARGETS ${target} LIBRARY DESTINATION "${KELVANE_MODULE_INSTALL_DIR}")
endfunction()
