# SPDX-License-Identifier: GPL-3.0-or-later
target_sources(kelvane_cli PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DataSources.h
  ${CMAKE_CURRENT_LIST_DIR}/DataSources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NativeSources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NativeSnapshot.cpp
)
# The command line: --snapshot, --dump-smc, --smc-dump, --help, --version.
target_sources(kelvane_cli PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CommandLine.h
  ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SnapshotRun.h
)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS KELVANE_VERSION="${PROJECT_VERSION}")
# --output: replaced in one rename, so that a reader never sees half a file.
target_sources(kelvane_cli PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AtomicFile.h
  ${CMAKE_CURRENT_LIST_DIR}/AtomicFile.cpp
)
