# vextrel_soname(OUT LIBRARY FALLBACK): the SONAME a shared library declares (what dlopen is
# given at run time, as the dynamic linker would record it), read with readelf; FALLBACK
# when it cannot be read.
function(vextrel_soname out library fallback)
  set(name "")
  find_program(VEXTREL_READELF NAMES readelf ${CMAKE_READELF})
  if(VEXTREL_READELF AND EXISTS "${library}")
    execute_process(COMMAND ${VEXTREL_READELF} -d "${library}" OUTPUT_VARIABLE dynamic ERROR_QUIET
                    RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND dynamic MATCHES "\\(SONAME\\)[^\n]*\\[([^]\n]+)\\]")
      set(name "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(NOT name)
    set(name "${fallback}")
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()
