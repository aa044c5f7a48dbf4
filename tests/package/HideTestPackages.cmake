# Included before the first project() of a host project
# (CMAKE_PROJECT_TOP_LEVEL_INCLUDES): a dependency provider that fails the
# configure when anything looks for a package that only rating's tests,
# command, benchmarks or Python module need, as on a machine without them.
# RATING_HIDE_ALSO (a list, set with -D) hides more packages, as fmt for a host
# that does not include <rating/Formatters.h>.
set(RATING_HIDDEN_PACKAGES GTest CLI11 nlohmann_json benchmark pybind11 Python Python3 PythonInterp PythonLibs
    ${RATING_HIDE_ALSO})

function(rating_hide_test_packages method name)
  if(name IN_LIST RATING_HIDDEN_PACKAGES)
    message(FATAL_ERROR "find_package(${name}): a package this host does not need (of rating's tests, "
                        "command, benchmarks or Python module, or hidden by RATING_HIDE_ALSO) was looked for")
  endif()
  # Anything else: CMake's own find_package.
endfunction()

cmake_language(SET_DEPENDENCY_PROVIDER rating_hide_test_packages SUPPORTED_METHODS FIND_PACKAGE)
