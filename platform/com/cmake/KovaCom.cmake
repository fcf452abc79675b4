# kova_add_inproc_server(NAME name SOURCES ... LIBS ...)
# An in-process server library: a shared library that exports only its four entry points and
# keeps its own copy of the component runtime (module lock count, class objects) private, so
# several such libraries and the program that loads them never share runtime state.
function(kova_add_inproc_server)
  cmake_parse_arguments(S "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${S_NAME} SHARED ${S_SOURCES})
  target_link_libraries(${S_NAME} PRIVATE kova_com ${S_LIBS})
  set_target_properties(${S_NAME} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    PREFIX "")
  target_link_options(${S_NAME} PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined")
endfunction()
