# The version text is fixed when the build is configured: v<major>.<minor>.<patch>-<commits>-g<hash>.
set(ZELTO_VERSION_FALLBACK "v0.1.0-0-g0000000")
set(ZELTO_VERSION "${ZELTO_VERSION_FALLBACK}")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --long --match "v*"
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE _describe RESULT_VARIABLE _rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_rc EQUAL 0 AND _describe MATCHES "^v[0-9]+\\.[0-9]+\\.[0-9]+-[0-9]+-g[0-9a-f]+$")
    set(ZELTO_VERSION "${_describe}")
  else()
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE _count RESULT_VARIABLE _rc1
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE _hash RESULT_VARIABLE _rc2
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_rc1 EQUAL 0 AND _rc2 EQUAL 0)
      set(ZELTO_VERSION "v0.1.0-${_count}-g${_hash}")
    endif()
  endif()
endif()
message(STATUS "Version: ${ZELTO_VERSION}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/Version.hpp.in ${CMAKE_BINARY_DIR}/generated/Version.hpp @ONLY)
