# Included by cpack before it makes each package. Every time stamp a package
# holds (its entries', its archive members', a stripped program's) is
# SOURCE_DATE_EPOCH: the caller's where it is set, else the last commit's
# time, so that the packages of one commit are the same bytes on every build.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(package_time "")
  if(EXISTS "${CPACK_ZURUVAR_SOURCE_DIR}/.git")
    execute_process(COMMAND git -C "${CPACK_ZURUVAR_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE package_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
  if(NOT package_time MATCHES "^[0-9]+$")
    # No commit to ask (a source archive, whose files carry its time).
    file(TIMESTAMP "${CPACK_ZURUVAR_SOURCE_DIR}/CMakeLists.txt" package_time "%s" UTC)
    message(STATUS "No git commit found: the packages take the time of CMakeLists.txt")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${package_time}")
endif()
