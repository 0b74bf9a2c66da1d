# Per-target defaults shared by every target of the project: C++17 without
# extensions, warnings, Debian's hardening flags (TramontelHardening.cmake),
# and the sanitizers chosen with TRAMONTEL_SANITIZE.
include(TramontelHardening)

function(tramontel_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_17)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # The hardening is for the program and the parts it is made of; the tests'
  # and benchmarks' own code goes without it.
  get_target_property(folder ${target} SOURCE_DIR)
  if(NOT folder MATCHES "^${PROJECT_SOURCE_DIR}/(tests|bench)(/|$)")
    target_compile_options(${target} PRIVATE ${TRAMONTEL_HARDENING_COMPILE_OPTIONS})
    target_link_options(${target} PRIVATE ${TRAMONTEL_HARDENING_LINK_OPTIONS})
  endif()
  if(WIN32)
    # mingw-w64's time.h declares the POSIX *_r functions (ctime_r) only
    # when asked for them.
    target_compile_definitions(${target} PRIVATE _POSIX_THREAD_SAFE_FUNCTIONS=200112L)
  endif()
  if(TRAMONTEL_BUILD_FUZZERS)
    # Coverage instrumentation for libFuzzer in every library it exercises.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(TRAMONTEL_SANITIZE)
    target_compile_options(${target} PUBLIC -fsanitize=${TRAMONTEL_SANITIZE}
                                            -fno-omit-frame-pointer -g)
    target_link_options(${target} PUBLIC -fsanitize=${TRAMONTEL_SANITIZE})
    if(TRAMONTEL_SANITIZE MATCHES "undefined")
      target_compile_options(${target} PUBLIC -fno-sanitize-recover=undefined)
    endif()
  endif()
endfunction()
