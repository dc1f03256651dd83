# Included by cpack before it makes each package. Every time stamp a package
# holds (its entries', its archive members', a stripped program's) is
# SOURCE_DATE_EPOCH, which cpack and the tools it starts read: the caller's
# where it is set, else the last commit's time (cmake/release_date.cmake), so
# that the packages of one commit are the same bytes on every build.
include("${CPACK_ZURUVAR_SOURCE_DIR}/cmake/release_date.cmake")
zuruvar_release_epoch(package_time "${CPACK_ZURUVAR_SOURCE_DIR}")
set(ENV{SOURCE_DATE_EPOCH} "${package_time}")
