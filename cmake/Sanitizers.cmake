# Instruments the targets that are declared after this file is included.

option(FRU_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(FRU_FUZZ "Build the fuzzers with libFuzzer in place of the tests; needs Clang and FRU_SANITIZE" OFF)

if(FRU_THREAD_SANITIZE)
  if(FRU_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot instrument one build: set FRU_SANITIZE or "
                        "FRU_THREAD_SANITIZE, not both")
  endif()
  # Reports name the lines of both accesses; -O1 keeps their stacks close to the source.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=thread)
endif()

if(FRU_SANITIZE)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g1)
  # Invariants that cost a walk are checked here alone.
  add_compile_definitions(KIV_CHECK_INVARIANTS)
  add_link_options(-fsanitize=address,undefined)
  if(FRU_FUZZ)
    add_compile_options(-O1 -fsanitize=fuzzer-no-link)
  else()
    # Optimising instrumented code takes longer than the tests gain from it.
    add_compile_options(-O0)
  endif()
endif()
