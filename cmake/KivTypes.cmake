# kiv_add_types(<target> [BASE_DIR <dir>] FILES <file.kiv>...)
#
# Compiles declarations into a target, which must link Fru::Fru or Fru::Kiv. A module is named by its path below
# BASE_DIR (by default the current source directory): <dir>/Agent/Fan.kiv is imported as Agent/Fan and included as
# <Agent/Fan.h>. Imports are looked for in the target's include directories, of which BASE_DIR becomes one.

cmake_policy(VERSION 3.25)

function(kiv_add_types target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" BASE_DIR FILES)
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "usage: kiv_add_types(<target> [BASE_DIR <dir>] FILES <file.kiv>...)")
  endif()
  get_filename_component(base "${arg_BASE_DIR}" ABSOLUTE)
  set(headers "${PROJECT_BINARY_DIR}/generated-includes")
  set(sources "${PROJECT_BINARY_DIR}/generated-sources")
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${base}>" "$<BUILD_INTERFACE:${headers}>")
  set(import_dirs "$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>>")

  foreach(file IN LISTS arg_FILES)
    get_filename_component(file "${file}" ABSOLUTE)
    file(RELATIVE_PATH name "${base}" "${file}")
    if(name MATCHES "^\\.\\./")
      message(FATAL_ERROR "kiv_add_types: ${file} is not below ${base}")
    endif()
    cmake_path(REMOVE_EXTENSION name LAST_ONLY)
    cmake_path(GET name PARENT_PATH folder)
    file(MAKE_DIRECTORY "${headers}/${folder}" "${sources}/${folder}")

    # kivc leaves an unchanged output alone, so nothing that includes it is compiled again.
    add_custom_command(
      OUTPUT "${headers}/${name}.h" "${sources}/${name}.types.cpp"
      COMMAND Fru::kivc "-I;$<JOIN:${import_dirs},;-I;>" --name "${name}" --header "${headers}/${name}.h"
              --source "${sources}/${name}.types.cpp" --depfile "${sources}/${name}.d" "${file}"
      DEPENDS Fru::kivc "${file}"
      DEPFILE "${sources}/${name}.d"
      COMMENT "Compiling types ${name}"
      COMMAND_EXPAND_LISTS VERBATIM)
    target_sources(${target} PRIVATE "${headers}/${name}.h" "${sources}/${name}.types.cpp")
  endforeach()
endfunction()
