# The tests and the fuzzers; the target `tests` builds them all.

include(GoogleTest)
add_custom_target(tests)

set(run32 ${PROJECT_SOURCE_DIR}/cmake/run32)
set(CMAKE_CROSSCOMPILING_EMULATOR ${run32})

# Debian's own build of GoogleTest is for 64 bits.
set(gtest ${FRU_GOOGLETEST}/googletest)
set(gmock ${FRU_GOOGLETEST}/googlemock)
add_library(googletest STATIC ${gtest}/src/gtest-all.cc ${gmock}/src/gmock-all.cc ${gmock}/src/gmock_main.cc)
target_include_directories(googletest SYSTEM PRIVATE ${gtest} ${gmock} PUBLIC ${gtest}/include ${gmock}/include)
# Tests take far longer to optimise than to run. The libraries under test stay optimised.
target_compile_options(googletest PUBLIC -O0)

# tests/support serves tests, fuzzers and the benchmark. Each takes from the archive only what it uses, but all of
# them get HarmlessReload, which nothing refers to.
add_library(harmless_reload OBJECT tests/support/HarmlessReload.cpp)
fru_glob(support tests/support/*.kiv tests/support/*.cpp)
add_library(test_support STATIC)
fru_add_sources(test_support ${support})
target_sources(test_support INTERFACE $<TARGET_OBJECTS:harmless_reload>)
target_include_directories(test_support SYSTEM PUBLIC ${gtest}/include ${gmock}/include)
target_link_libraries(test_support PUBLIC Fru kivc_core)

# Adds the program <build>/<folder>/<name> and returns its target in `program`. The folder's fixtures, that is its
# declarations and the sources that are no test or fuzzer, are compiled once and linked into each of its programs.
function(fru_add_test_program folder name)
  string(REPLACE / - prefix ${folder})
  set(program ${prefix}-${name})
  fru_add_program(${folder}/${name} ${ARGN})
  target_link_libraries(${program} PRIVATE test_support)
  add_dependencies(tests ${program})

  fru_glob(fixtures ${folder}/*.kiv ${folder}/*.cpp)
  list(FILTER fixtures EXCLUDE REGEX "(Test|Fuzzer|/ReplayMain)\\.cpp$")
  if(fixtures)
    if(NOT TARGET ${prefix}-fixtures)
      add_library(${prefix}-fixtures OBJECT)
      fru_add_sources(${prefix}-fixtures ${fixtures})
      target_link_libraries(${prefix}-fixtures PRIVATE test_support)
    endif()
    target_link_libraries(${program} PRIVATE ${prefix}-fixtures)
  endif()
  return(PROPAGATE program)
endfunction()

# Each case runs in a process of its own, under a name that begins with its folder.
function(fru_add_tests folder name)
  fru_add_test_program(${folder} ${name} ${ARGN})
  target_link_libraries(${program} PRIVATE googletest)
  string(REGEX REPLACE "^tests/" "" prefix ${folder})
  gtest_discover_tests(${program} TEST_PREFIX ${prefix}/ NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# ThreadSanitizer's build, which is 64-bit, needs only the programs whose tests share objects between threads.
if(FRU_THREAD_SANITIZE)
  foreach(folder tests/Kiv/object tests/Kiv/log)
    fru_glob(sources ${folder}/*Test.cpp)
    fru_add_tests(${folder} Test ${sources})
  endforeach()
  return()
endif()

set(FUZZ_SECONDS 20 CACHE STRING "How long each fuzzer runs")
fru_glob(fuzzers tests/fuzz/*Fuzzer.cpp)
foreach(fuzzer IN LISTS fuzzers)
  string(REGEX REPLACE "^tests/fuzz/(.*)Fuzzer\\.cpp$" "\\1" name ${fuzzer})
  fru_add_test_program(tests/fuzz ${name}Fuzzer ${fuzzer})
  file(GLOB corpus CONFIGURE_DEPENDS tests/fuzz/corpus/${name})
  if(FRU_FUZZ)
    # libFuzzer writes new inputs to the first folder it is given, so the corpus in the tree is only read.
    set(findings ${PROJECT_BINARY_DIR}/findings/${name})
    file(MAKE_DIRECTORY ${findings}/corpus)
    target_link_options(${program} PRIVATE -fsanitize=fuzzer)
    add_test(NAME fuzz/${name} WORKING_DIRECTORY ${findings}
             COMMAND ${program} -max_total_time=${FUZZ_SECONDS} -timeout=20 -verbosity=0 -artifact_prefix=${findings}/
                     corpus ${corpus})
  else()
    target_sources(${program} PRIVATE tests/fuzz/ReplayMain.cpp)
    add_test(NAME fuzz/${name} COMMAND ${program} ${corpus})
  endif()
endforeach()
# Every test, fuzzer and benchmark, however it is built, goes through HarmlessReload.
add_test(NAME harmless-reload COMMAND ${PROJECT_SOURCE_DIR}/tests/support/guarded-programs ${PROJECT_BINARY_DIR}/tests
                                      ${PROJECT_BINARY_DIR}/bench)
if(FRU_FUZZ)
  return()
endif()

# One program per folder; but the library's modules keep process-wide state, so there each file is its own.
fru_glob_recurse(folders tests/*Test.cpp)
list(TRANSFORM folders REPLACE "/[^/]*$" "")
list(REMOVE_DUPLICATES folders)
list(REMOVE_ITEM folders tests/Fru tests/guest)
foreach(folder IN LISTS folders)
  fru_glob(sources ${folder}/*Test.cpp)
  fru_add_tests(${folder} Test ${sources})
endforeach()

fru_glob(sources tests/Fru/*Test.cpp)
foreach(source IN LISTS sources)
  cmake_path(GET source STEM name)
  fru_add_tests(tests/Fru ${name} ${source})
endforeach()

# The example as a test: it is built once more, with the reload made harmless as in every other test.
fru_add_program(tests/demo/hotplug examples/hotplug.cpp)
target_link_libraries(tests-demo-hotplug PRIVATE Fru harmless_reload)
add_dependencies(tests tests-demo-hotplug)
add_test(NAME demo COMMAND ${run32} $<TARGET_FILE:tests-demo-hotplug>)
set_tests_properties(demo PROPERTIES PASS_REGULAR_EXPRESSION "-> asic.*reads 0xc0ffee.*is pulled"
                                     FAIL_REGULAR_EXPRESSION "is pulled.*(asic|cardBus|3\n)")

# These touch devices, so they run only in the guest, all in one boot.
fru_glob(sources tests/guest/*.cpp)
if(sources AND NOT FRU_SANITIZE)
  list(FILTER sources INCLUDE REGEX "Test\\.cpp$")
  fru_add_test_program(tests/guest Test ${sources})
  target_link_libraries(${program} PRIVATE googletest)
  add_test(NAME guest
           COMMAND ${run32} ${PROJECT_SOURCE_DIR}/tests/guest/guest-run -t 240 -d pcie-root-port,id=rp,chassis=1,addr=2
                   -d edu,bus=rp,id=card -d bochs-display,addr=5 -d pc-testdev $<TARGET_FILE:${program}>)
endif()

if(NOT FRU_SANITIZE)
  add_test(NAME installed COMMAND ${run32} ${PROJECT_SOURCE_DIR}/tests/installed/run ${PROJECT_BINARY_DIR})
  add_test(NAME installed-faults COMMAND ${run32} ${PROJECT_SOURCE_DIR}/tests/installed/faults ${PROJECT_BINARY_DIR})
endif()
