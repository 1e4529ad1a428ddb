# The benchmark, <build>/bench/figures.

fru_glob(sources bench/*.kiv bench/*.cpp)
fru_add_program(bench/figures ${sources})
# Its loops call our code, and are timed with it: their functions start at a block of code, as the libraries' do (see
# `fru_add_library`), so that a change to a header that the benchmark includes moves no loop within its blocks.
target_compile_options(bench-figures PRIVATE -falign-functions=64)
target_link_libraries(bench-figures PRIVATE test_support benchmark::benchmark)
# The mirrors of tests/support report through GoogleTest. Only its archive is linked, which leaves the benchmark its own
# `main` and its own optimisation.
target_link_libraries(bench-figures PRIVATE $<TARGET_FILE:googletest>)
add_dependencies(bench-figures googletest)

# Yardsticks that must lie behind a library's boundary, as our own code does.
fru_glob(sources bench/reference/*.cpp)
if(sources)
  fru_add_library(bench_reference)
  target_sources(bench_reference PRIVATE ${sources})
  target_link_libraries(bench-figures PRIVATE bench_reference)
endif()

# The two programs whose start the figure `load` compares.
foreach(name with-fru without-fru)
  fru_add_program(bench/${name} bench/load/Empty.cpp)
  target_link_libraries(bench-${name} PRIVATE harmless_reload)
  add_dependencies(bench-figures bench-${name})
endforeach()
target_link_libraries(bench-with-fru PRIVATE Fru)
target_link_options(bench-without-fru PRIVATE LINKER:--no-as-needed)

# What kept trees cost the copies' collector and the memory, <build>/bench/kept-work. bench/kept-work-against builds
# the same program against another tree and its build.
fru_add_program(bench/kept-work bench/kept/Work.cpp)
target_link_libraries(bench-kept-work PRIVATE test_support $<TARGET_FILE:googletest>)
add_dependencies(bench-kept-work googletest)
add_dependencies(bench-figures bench-kept-work)
