# Run by cpack after it made the packages (CPACK_PACKAGE_FILES). CPack
# writes a .tar.gz's or a .zip's entries in the order the folder lists them,
# owned by whoever built them, and a .deb's members with the modes the umask
# gave them: each is rewritten by repack_archive.py with its entries in name
# order, owned by root, at SOURCE_DATE_EPOCH.
find_program(ZURUVAR_PYTHON NAMES python3)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.(tar\\.gz|zip|deb)$")
    continue()
  endif()
  if(NOT ZURUVAR_PYTHON)
    message(FATAL_ERROR "The packages are rewritten by python3, which is not installed: "
                        "apt-get install python3")
  endif()
  execute_process(COMMAND "${ZURUVAR_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/repack_archive.py"
                          "${package}" "$ENV{SOURCE_DATE_EPOCH}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Unable to rewrite ${package}")
  endif()
endforeach()
