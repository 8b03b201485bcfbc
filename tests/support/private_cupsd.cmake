# The private CUPS scheduler fixture (private_cupsd.h): a test links
# `private_cupsd` (tests/support/CMakeLists.txt includes this file first).
add_library(private_cupsd STATIC ${CMAKE_CURRENT_LIST_DIR}/private_cupsd.cpp)
target_link_libraries(private_cupsd PUBLIC testsupport Cups::Cups)
