# Writes app/catalog_ids.hpp under the build folder: one named constant per
# line of res/catalog-names.tsv, checked against the English string table, so
# that code names the catalog's texts instead of repeating their numbers.
# Runs at configure time; either file changing configures again.
set(names_file ${CMAKE_SOURCE_DIR}/res/catalog-names.tsv)
set(english_file ${CMAKE_SOURCE_DIR}/res/strings/01-english.tsv)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${names_file} ${english_file})

file(STRINGS ${english_file} english_lines ENCODING UTF-8)
set(english_ids "")
foreach(line IN LISTS english_lines)
  if(line MATCHES "^([0-9]+)\t")
    list(APPEND english_ids ${CMAKE_MATCH_1})
  endif()
endforeach()

set(header "// Made by the build from res/catalog-names.tsv: the catalog's texts by name\n")
string(APPEND header "// (base ids; LoadCatalogString adds the language's offset).\n")
string(APPEND header "#pragma once\n\n#include <cstdint>\n\nnamespace mw::text {\n\n")
file(STRINGS ${names_file} name_lines ENCODING UTF-8)
foreach(line IN LISTS name_lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9]+)\t([A-Za-z][A-Za-z0-9]*)$")
    message(FATAL_ERROR "${names_file}: not \"<id><TAB><Name>\": ${line}")
  endif()
  set(id ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  math(EXPR english_id "${id} + 1000")
  if(NOT english_id IN_LIST english_ids)
    message(FATAL_ERROR "${names_file}: ${name} (${id}) has no text in ${english_file}")
  endif()
  string(APPEND header "inline constexpr uint32_t ${name} = ${id};\n")
endforeach()
string(APPEND header "\n}  // namespace mw::text\n")

set(catalog_ids_dir ${CMAKE_BINARY_DIR}/generated)
# Written only when it changes, so that the units using it are not rebuilt.
file(CONFIGURE OUTPUT ${catalog_ids_dir}/app/catalog_ids.hpp CONTENT "${header}" @ONLY)
