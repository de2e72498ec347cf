# merovan_area(<target> [PUBLIC <libs>...] [PRIVATE <libs>...]): the static
# library of one area folder, made of the folder's own sources (not those of
# its sub-folders). It names every library it uses: a header of another area
# compiles only when that area is linked, and the include check
# (tests/layers) refuses an include of an area that is not among them.
function(merovan_area target)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE merovan_warnings ${ARG_PRIVATE})
  merovan_register_area(${target} ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# Records that the sources directly in <folder> (or the one file <folder>)
# belong to <target>, for the include check.
function(merovan_register_area target folder)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${folder})
  set_property(GLOBAL APPEND PROPERTY MEROVAN_AREAS "${rel}=${target}")
endfunction()
