# The program's version, set here and nowhere else. The build passes it to
# project(); the banner and the manual page show it, and the package carries
# it. The first two numbers are the version, the third the build: 0.10.46 is
# shown as "Version 0.10 Build 46".
set(PK_VERSION 0.10.46)

if(NOT PK_VERSION MATCHES "^([0-9]+\\.[0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "PK_VERSION must be MAJOR.MINOR.BUILD, not '${PK_VERSION}'")
endif()
set(PK_VERSION_SHORT ${CMAKE_MATCH_1})
set(PK_VERSION_BUILD ${CMAKE_MATCH_2})

# Writes control/program_version.h (start-up prints the banner) into the
# build tree and makes it visible to every target defined after the call in
# this directory and below.
function(pk_version_header)
  set(dir ${CMAKE_BINARY_DIR}/generated)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/program_version.h.in
                 ${dir}/control/program_version.h @ONLY)
  include_directories(${dir})
endfunction()
