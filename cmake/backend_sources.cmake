# pk_backend_sources(OUT files...): of the files, those that belong to the
# backend PK_BACKEND names (posix or win32): NAME_posix.cpp and
# NAME_posix_test.cpp only to POSIX, NAME_win32.cpp and NAME_win32_test.cpp
# only to Windows, every other file to both.
function(pk_backend_sources out)
  set(kept "")
  foreach(f ${ARGN})
    get_filename_component(n ${f} NAME_WE)
    if(n MATCHES "_posix(_test)?$" AND NOT PK_BACKEND STREQUAL "posix")
      continue()
    endif()
    if(n MATCHES "_win32(_test)?$" AND NOT PK_BACKEND STREQUAL "win32")
      continue()
    endif()
    list(APPEND kept ${f})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()
