# Corpus replay in the normal test run: every committed input of
# fuzz/corpus/<target>/ goes through its target's check.
find_package(GTest REQUIRED)
include(GoogleTest)
include(${CMAKE_CURRENT_LIST_DIR}/FuzzChecks.cmake)
add_executable(test_fuzz_corpus ${CMAKE_CURRENT_LIST_DIR}/FuzzCorpus_test.cpp)
target_link_libraries(test_fuzz_corpus PRIVATE rating_fuzz_checks GTest::gtest_main)
target_compile_definitions(test_fuzz_corpus PRIVATE RATING_FUZZ_CORPUS_DIR="${CMAKE_CURRENT_LIST_DIR}/corpus")
gtest_discover_tests(test_fuzz_corpus DISCOVERY_TIMEOUT 60)

# Targets that check inside their entry point (and abort on a failed check) are
# replayed through the stand-alone driver: an abort fails the test.
foreach(target fuzz_format)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp AND IS_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
    add_executable(replay_${target} ${CMAKE_CURRENT_LIST_DIR}/ReplayMain.cpp ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
    target_link_libraries(replay_${target} PRIVATE rating_fuzz_checks)
    add_test(NAME FuzzCorpus.${target} COMMAND replay_${target} ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
  endif()
endforeach()
