# merovan_catalog_tables(<target> <data dir>): compiles the reference catalogues
# into <target> as constant arrays. A small host program (catalog_tables.cpp)
# checks the data files of <data dir> and writes the C++ source; it reruns
# whenever a data file or the generator changes.
set(MEROVAN_CATALOG_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/catalog_tables.cpp)

function(merovan_catalog_tables target dir)
  get_filename_component(dir ${dir} ABSOLUTE)
  add_executable(merovan_catalog_tables ${MEROVAN_CATALOG_GENERATOR})
  target_link_libraries(merovan_catalog_tables PRIVATE merovan_warnings)
  # The generator shares the program's header-only UTF-8 check (and links nothing).
  merovan_include_root(merovan_catalog_tables FOLDERS merovan/utils/base)
  set_target_properties(merovan_catalog_tables PROPERTIES AUTOMOC OFF)
  set(inputs ${dir}/el_salvador.tsv ${dir}/actividades_economicas.tsv ${dir}/paises.txt)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/catalogos_tables.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND merovan_catalog_tables ${inputs} ${out}
    DEPENDS merovan_catalog_tables ${inputs}
    COMMENT "Generating the reference catalogues"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
