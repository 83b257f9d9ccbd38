# Common warning set; HALYX_WERROR turns warnings into errors (CI does).
function(halyx_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${HALYX_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      $<$<BOOL:${HALYX_WERROR}>:-Werror>)
  endif()
endfunction()
