# The private CUPS scheduler fixture (private_cupsd.h). A test folder that
# needs it includes this file and links `private_cupsd`:
#   include(${CMAKE_SOURCE_DIR}/tests/support/private_cupsd.cmake)
#   target_link_libraries(my_test PRIVATE private_cupsd)
if(NOT TARGET private_cupsd)
  add_library(private_cupsd STATIC ${CMAKE_CURRENT_LIST_DIR}/private_cupsd.cpp)
  target_link_libraries(private_cupsd PUBLIC testsupport Cups::Cups)
endif()
