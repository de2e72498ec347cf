# merovan_embed(<target> <symbol> <file>): compiles <file> into <target> as
#   extern const std::string_view <symbol>;   (namespace merovan::embedded)
# The generated source is rebuilt whenever the data file changes.
set(MEROVAN_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(merovan_embed target symbol file)
  get_filename_component(abs ${file} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DSYMBOL=${symbol} -P ${MEROVAN_EMBED_SCRIPT}
    DEPENDS ${abs} ${MEROVAN_EMBED_SCRIPT}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
