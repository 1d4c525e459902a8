# SPDX-License-Identifier: GPL-3.0-or-later
target_sources(kelvane_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/StatusItem.h
  ${CMAKE_CURRENT_LIST_DIR}/StatusItemFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XEmbedStatusItem.h
  ${CMAKE_CURRENT_LIST_DIR}/XEmbedStatusItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TrayIconArt.h
  ${CMAKE_CURRENT_LIST_DIR}/TrayIconArt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ApplicationFramework.h
  ${CMAKE_CURRENT_LIST_DIR}/QtApplicationFramework.h
  ${CMAKE_CURRENT_LIST_DIR}/QtApplicationFramework.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PopoverWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/PopoverWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PanelContent.h
  ${CMAKE_CURRENT_LIST_DIR}/PanelContent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PopoverSizing.h
  ${CMAKE_CURRENT_LIST_DIR}/PopoverSizing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DelegateStore.h
  ${CMAKE_CURRENT_LIST_DIR}/DelegateStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AppDelegate.h
  ${CMAKE_CURRENT_LIST_DIR}/AppDelegate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoginItemManager.h
  ${CMAKE_CURRENT_LIST_DIR}/LoginItemManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AlertNotifier.h
  ${CMAKE_CURRENT_LIST_DIR}/AlertNotifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShellPanelActions.h
  ${CMAKE_CURRENT_LIST_DIR}/ShellPanelActions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NoTrayFallback.h
  ${CMAKE_CURRENT_LIST_DIR}/NoTrayFallback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KelvaneApp.h
  ${CMAKE_CURRENT_LIST_DIR}/KelvaneApp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TrayApplication.h
  ${CMAKE_CURRENT_LIST_DIR}/TrayApplication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.h
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.cpp
)
target_link_libraries(kelvane_shell PUBLIC kelvane_resources)
