# Writes what carries the version and the release date. Run at every build
# (cmake -P, by the target zuruvar_release_stamp), not once at configure
# time, so that a build folder configured before the last commit still
# takes that commit's date. Each file is written only where its bytes
# change: nothing is rebuilt or repacked for nothing.
#
#   OUT/cli/version.h          ZURUVAR_VERSION and ZURUVAR_DATE, for the usage
#                              text (from cli/version.h.in)
#   OUT/zuruvar.1.gz           the man page (from doc/zuruvar.1), if PAGES
#   OUT/changelog.Debian.gz    the package's changelog (from
#                              cmake/changelog.Debian.in), if PAGES
#
# Takes -DSOURCE_DIR= -DOUT= -DVERSION= (the project's) -DDEB_VERSION= (the
# package's, with its revision) -DMAINTAINER= -DPAGES=ON|OFF.
include("${SOURCE_DIR}/cmake/release_date.cmake")
zuruvar_release_epoch(epoch "${SOURCE_DIR}")

# The names are spelt here, not taken from the C library, whose locale could
# change them.
set(ENV{SOURCE_DATE_EPOCH} "${epoch}") # the time string(TIMESTAMP) reads
string(TIMESTAMP day "%d" UTC)
string(TIMESTAMP month "%m" UTC)
string(TIMESTAMP year "%Y" UTC)
string(TIMESTAMP weekday "%w" UTC)
string(TIMESTAMP clock "%H:%M:%S" UTC)
math(EXPR month_index "${month} - 1")
set(month_names January February March April May June July August September
                October November December)
set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
list(GET month_names ${month_index} month_name)
list(GET weekday_names ${weekday} weekday_name)
string(SUBSTRING "${month_name}" 0 3 month_short)
string(REGEX REPLACE "^0" "" day_number "${day}")

set(ZURUVAR_VERSION "${VERSION}")
set(ZURUVAR_DEB_VERSION "${DEB_VERSION}")
set(ZURUVAR_MAINTAINER "${MAINTAINER}")
set(ZURUVAR_DATE "${day_number} ${month_name} ${year}") # 9 December 2026
set(ZURUVAR_MONTH "${month_name} ${year}")              # December 2026
# As Debian's changelogs write it: Wed, 09 Dec 2026 10:00:00 +0000
set(ZURUVAR_CHANGELOG_DATE "${weekday_name}, ${day} ${month_short} ${year} ${clock} +0000")

configure_file("${SOURCE_DIR}/cli/version.h.in" "${OUT}/cli/version.h" @ONLY)

if(NOT PAGES)
  return()
endif()
find_program(ZURUVAR_GZIP NAMES gzip REQUIRED)
# zipped TEMPLATE NAME: OUT/NAME.gz, the template filled in and gzipped with
# no name and no time in its header (-n), at the best compression, as Debian
# wants a man page; the text filled in is kept beside it as OUT/NAME.
function(zipped template name)
  file(READ "${template}" text)
  string(CONFIGURE "${text}" text @ONLY)
  set(plain "${OUT}/${name}")
  if(EXISTS "${plain}" AND EXISTS "${plain}.gz")
    file(READ "${plain}" was)
    if(was STREQUAL text)
      return()
    endif()
  endif()
  # The old .gz goes first: a build stopped before the new one is made
  # leaves none beside the new text, and the next build makes it.
  file(REMOVE "${plain}.gz")
  file(WRITE "${plain}" "${text}")
  execute_process(COMMAND "${ZURUVAR_GZIP}" -9 -n -c "${plain}"
                  OUTPUT_FILE "${plain}.gz" RESULT_VARIABLE failed)
  if(failed)
    file(REMOVE "${plain}" "${plain}.gz")
    message(FATAL_ERROR "Unable to gzip ${plain}")
  endif()
endfunction()
zipped("${SOURCE_DIR}/doc/zuruvar.1" zuruvar.1)
zipped("${SOURCE_DIR}/cmake/changelog.Debian.in" changelog.Debian)
