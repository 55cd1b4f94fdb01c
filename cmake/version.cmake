# The program's version, set here and nowhere else. The main build passes it
# to project(); the banner shows it through a generated header, and the
# package carries it. The first two numbers are the version, the third the
# build: 0.10.46 is shown as "Version 0.10 Build 46".
set(PK_VERSION 0.10.46)

if(NOT PK_VERSION MATCHES "^([0-9]+\\.[0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "PK_VERSION must be MAJOR.MINOR.BUILD, not '${PK_VERSION}'")
endif()
set(PK_VERSION_SHORT ${CMAKE_MATCH_1})
set(PK_VERSION_BUILD ${CMAKE_MATCH_2})

# Writes proofkiln_version.h into the build tree and makes it visible to
# every target defined after the call in this directory and below.
function(pk_version_header)
  set(dir ${CMAKE_BINARY_DIR}/generated)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/proofkiln_version.h.in
                 ${dir}/proofkiln_version.h @ONLY)
  include_directories(${dir})
endfunction()
