# The checks behind the fuzz targets, as one library: the libFuzzer entry
# points and the corpus replay test of the normal build both link it.
if(NOT TARGET rating_fuzz_checks)
  set(RATING_FUZZ_CHECK_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/checks/Failure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/checks/ProfileCheck.cpp
    ${CMAKE_CURRENT_LIST_DIR}/checks/ValueCheck.cpp)
  if(TARGET rater_lib)
    list(APPEND RATING_FUZZ_CHECK_SOURCES ${CMAKE_CURRENT_LIST_DIR}/checks/CsvCheck.cpp)
  endif()
  add_library(rating_fuzz_checks STATIC ${RATING_FUZZ_CHECK_SOURCES})
  add_library(rating::fuzz_checks ALIAS rating_fuzz_checks)
  target_include_directories(rating_fuzz_checks PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(rating_fuzz_checks PUBLIC rating)
  if(TARGET rater_lib)
    target_link_libraries(rating_fuzz_checks PUBLIC rater_lib)
    target_compile_definitions(rating_fuzz_checks PUBLIC RATING_FUZZ_WITH_CSV=1)
  endif()
endif()
