# Writes the dynamic list of the program's own symbols that libquodexui.so
# uses (the settings model, the shared helpers, the message-box fall-backs):
# the executable exports exactly these, and nothing of the C++ run time it
# carries, so that the dialogs share the program's settings model while Qt
# keeps the system's libstdc++ to itself.
#   cmake -DNM=nm -DUI=libquodexui.so -DCORE=libquodexcore.so -DOUT=list -P program_exports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${UI}
  OUTPUT_VARIABLE wanted COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${CORE}
  OUTPUT_VARIABLE defined COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" wanted "${wanted}")
string(REGEX MATCHALL "[^\n]+" defined "${defined}")
set(have)
foreach(line ${defined})
  string(REGEX REPLACE " .*" "" name "${line}")
  list(APPEND have "${name}")
endforeach()
set(text "{\n")
foreach(line ${wanted})
  string(REGEX REPLACE " .*" "" name "${line}")
  string(REGEX REPLACE "@.*" "" name "${name}")
  if(name IN_LIST have)
    string(APPEND text "  ${name};\n")
  endif()
endforeach()
string(APPEND text "};\n")
# Rewritten only when it changes, so the program is linked again only then.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
