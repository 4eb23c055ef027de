# Helpers shared by the folder CMakeLists.

# orvane_library(NAME <lib> [DEPS <libs...>])
# One static library from the folder's *.cc files; *_test.cc files become the
# folder's unit-test executable, *_fuzz.cc and *_bench.cc are left to their own builds.
function(orvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER srcs EXCLUDE REGEX "_(test|fuzz|bench)\\.cc$")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(ORVANE_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
    if(tests)
      add_executable(${name}_test ${tests})
      target_link_libraries(${name}_test PRIVATE ${name} GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${name}_test PRIVATE ORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      add_test(NAME unit.${name} COMMAND ${name}_test)
    endif()
  endif()
  orvane_fuzz_targets(${name})
endfunction()

# orvane_fuzz_targets(<lib>)
# With ORVANE_FUZZ (a clang build), every *_fuzz.cc of the folder becomes a libFuzzer
# executable linked with <lib>, written to <build>/fuzz/ and added to the `fuzzers` target.
function(orvane_fuzz_targets lib)
  if(NOT ORVANE_FUZZ)
    return()
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cc)
  foreach(src IN LISTS fuzzers)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${lib})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
    add_dependencies(fuzzers ${name})
  endforeach()
endfunction()

# orvane_embed(<lib> <symbol> <file>)
# Compiles <file> into <lib> as `extern const std::string_view <symbol>` declared in
# the generated header "<symbol>.h" (on the library's include path).
function(orvane_embed lib symbol file)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  add_custom_command(
    OUTPUT ${out_dir}/${symbol}.cc ${out_dir}/${symbol}.h
    COMMAND ${CMAKE_COMMAND} -DIN=${src} -DOUT_DIR=${out_dir} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${src} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    VERBATIM)
  target_sources(${lib} PRIVATE ${out_dir}/${symbol}.cc)
  target_include_directories(${lib} PUBLIC ${out_dir})
endfunction()
