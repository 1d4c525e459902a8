target_sources(kelvane_shell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DataSources.h
  ${CMAKE_CURRENT_LIST_DIR}/DataSources.cpp
)
