# kiv_add_types(<target> [BASE_DIR <dir>] FILES <file.kiv>...)
#
# Compiles declarations into a target, which must link Fru::Fru or Fru::Kiv. A module is named by its path below
# BASE_DIR (by default the current source directory): <dir>/Agent/Fan.kiv is imported as Agent/Fan and included as
# <Agent/Fan.h>. Imports are looked for in the target's include directories, of which BASE_DIR becomes one.
#
# What kivc makes lands in the current binary directory. Several targets of one directory may compile the same file:
# kivc runs once for it, finding imports as the first of them does, and each target compiles what it makes. A target
# of another directory compiles it again, for itself.

cmake_policy(VERSION 3.25)

function(kiv_add_types target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" BASE_DIR FILES)
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "usage: kiv_add_types(<target> [BASE_DIR <dir>] FILES <file.kiv>...)")
  endif()
  get_filename_component(base "${arg_BASE_DIR}" ABSOLUTE)
  set(headers "${CMAKE_CURRENT_BINARY_DIR}/generated-includes")
  set(sources "${CMAKE_CURRENT_BINARY_DIR}/generated-sources")
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${base}>" "$<BUILD_INTERFACE:${headers}>")
  set(import_dirs "$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>>")

  foreach(file IN LISTS arg_FILES)
    get_filename_component(file "${file}" ABSOLUTE)
    file(RELATIVE_PATH name "${base}" "${file}")
    if(name MATCHES "^\\.\\./")
      if(DEFINED arg_BASE_DIR)
        set(where "its BASE_DIR ${base}")
      else()
        set(where "${base}, the current source directory, which is BASE_DIR unless given")
      endif()
      message(FATAL_ERROR "kiv_add_types: ${file} is not below ${where}; give a BASE_DIR above it, below which its "
                          "path names the module")
    endif()
    cmake_path(REMOVE_EXTENSION name LAST_ONLY)
    cmake_path(GET name PARENT_PATH folder)
    set(outputs "${headers}/${name}.h" "${sources}/${name}.types.cpp")
    target_sources(${target} PRIVATE ${outputs})

    # The file and the first target for which this directory compiles the module.
    get_property(compiled DIRECTORY PROPERTY "kiv_add_types ${name}")
    if(NOT compiled)
      set_property(DIRECTORY PROPERTY "kiv_add_types ${name}" "${file}" ${target})
      file(MAKE_DIRECTORY "${headers}/${folder}" "${sources}/${folder}")
      # kivc leaves an unchanged output alone, so nothing that includes it is compiled again.
      add_custom_command(
        OUTPUT ${outputs}
        COMMAND Fru::kivc "-I;$<JOIN:${import_dirs},;-I;>" --name "${name}" --header "${headers}/${name}.h"
                --source "${sources}/${name}.types.cpp" --depfile "${sources}/${name}.d" "${file}"
        DEPENDS Fru::kivc "${file}"
        DEPFILE "${sources}/${name}.d"
        COMMENT "Compiling types ${name}"
        COMMAND_EXPAND_LISTS VERBATIM)
      continue()
    endif()

    list(POP_FRONT compiled first_file first_target)
    if(NOT file STREQUAL first_file)
      message(FATAL_ERROR "kiv_add_types: ${file} and ${first_file} would both be the module ${name} in this "
                          "directory; give one of them another path below its BASE_DIR, or compile it in another "
                          "directory")
    endif()
    if(NOT target STREQUAL first_target)
      # Some generators give each target that compiles the module its own copy of the rule, which would run at the
      # same time; one target that makes the module first for all of them keeps them apart.
      string(MAKE_C_IDENTIFIER "${first_target}-${name}" maker)
      set(maker "kiv-types-${maker}")
      if(NOT TARGET ${maker})
        add_custom_target(${maker} DEPENDS ${outputs})
        add_dependencies(${first_target} ${maker})
      endif()
      add_dependencies(${target} ${maker})
    endif()
  endforeach()
endfunction()
