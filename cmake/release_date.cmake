# zuruvar_release_epoch(OUT SOURCE_DIR) sets OUT to the release's time, in
# seconds since 1970 (UTC). The usage text, the man page, the package's
# changelog and every time stamp in a package take it, so that one commit
# gives the same release files on every build, and a new commit a new date:
# - SOURCE_DATE_EPOCH, where the caller sets it;
# - else the committer date of the last commit (HEAD) of the checkout that
#   SOURCE_DIR is;
# - else, outside a git checkout (a source archive), the time of
#   SOURCE_DIR/CMakeLists.txt: an archive made by `git archive` dates each
#   file with its commit, and an unpacked one keeps that date.
# Included by cmake/package_time.cmake (cpack) and cmake/release_stamp.cmake
# (every build).
function(zuruvar_release_epoch out source_dir)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch STREQUAL "")
    if(NOT epoch MATCHES "^[0-9]+$")
      message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${epoch}\", not a number of seconds")
    endif()
    set(${out} "${epoch}" PARENT_SCOPE)
    return()
  endif()
  # Only a checkout of its own: a source archive unpacked inside another
  # repository must not take that repository's date.
  if(EXISTS "${source_dir}/.git")
    execute_process(COMMAND git -C "${source_dir}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    file(TIMESTAMP "${source_dir}/CMakeLists.txt" epoch "%s" UTC)
    message(STATUS "No git commit found: the release takes the date of CMakeLists.txt")
  endif()
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()
