target_sources(kelvane_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/StatusItem.h
  ${CMAKE_CURRENT_LIST_DIR}/TrayApplication.h
  ${CMAKE_CURRENT_LIST_DIR}/TrayApplication.cpp
)
