# Install rules and the package files of rating: the public headers (with the
# generated rating/Version.h), the library, rater, the schema files, the CMake
# package (ratingConfig.cmake, ratingConfigVersion.cmake, ratingTargets.cmake
# with the targets in namespace rating::) and rating.pc for pkg-config.
include(CMakePackageConfigHelpers)

set(RATING_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/rating
    CACHE STRING "Where ratingConfig.cmake is installed, below the prefix")

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/rating ${PROJECT_BINARY_DIR}/include/rating
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development FILES_MATCHING PATTERN "*.h")
install(TARGETS ${RATING_PUBLIC_TARGET} EXPORT ratingTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(EXPORT ratingTargets NAMESPACE rating:: FILE ratingTargets.cmake
        DESTINATION ${RATING_INSTALL_CMAKEDIR} COMPONENT development)

if(TARGET rater)
  if(BUILD_SHARED_LIBS)
    # The installed rater finds the installed library beside it.
    set_target_properties(rater PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS rater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  include(${CMAKE_CURRENT_LIST_DIR}/RaterDocs.cmake)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/schema/sqlite.sql ${PROJECT_SOURCE_DIR}/schema/postgresql.sql
        DESTINATION ${CMAKE_INSTALL_DATADIR}/rating/schema COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# A static library brings its own dependencies into the host's link: the
# package then finds them for the host (a shared one needs nothing: fmt is the
# host's own business, for <rating/Formatters.h> only).
if(BUILD_SHARED_LIBS)
  set(RATING_PACKAGE_STATIC OFF)
else()
  set(RATING_PACKAGE_STATIC ON)
endif()
# The C++ runtime a static librating needs; a host project in C alone links it
# (and libm) by name, as its C linker does not bring them.
set(RATING_CXX_RUNTIME stdc++)
if(CMAKE_CXX_FLAGS MATCHES "-stdlib=libc\\+\\+")
  set(RATING_CXX_RUNTIME c++)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ratingConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/ratingConfig.cmake
                              INSTALL_DESTINATION ${RATING_INSTALL_CMAKEDIR})
# Before 1.0 a minor version may change the interface: only the same minor
# version is compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/ratingConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/ratingConfig.cmake ${PROJECT_BINARY_DIR}/package/ratingConfigVersion.cmake
        DESTINATION ${RATING_INSTALL_CMAKEDIR} COMPONENT development)

# rating.pc: pkg-config's view of the same. For a static librating (the
# default, and then the only library installed) the libraries it links are in
# Libs, so that plain `pkg-config --cflags --libs rating` links a host, in C or
# C++; a shared librating records them itself. They are named, not required as
# packages: libpq.pc lists, for a static link, its own static dependencies,
# which a system with the shared libpq lacks. fmt is not required: a host of
# <rating/Formatters.h> adds `fmt` to its pkg-config line.
set(RATING_PC_LIBS "")
if(RATING_PACKAGE_STATIC)
  set(RATING_PC_LIBS " -lsqlite3")
  if(RATING_WITH_POSTGRES)
    string(APPEND RATING_PC_LIBS " -lpq")
  endif()
  string(APPEND RATING_PC_LIBS " -l${RATING_CXX_RUNTIME} -lm")
endif()
# Paths in rating.pc are relative to the prefix it is installed under, so the
# installed tree can be moved.
file(RELATIVE_PATH RATING_PC_LIBDIR_FROM_PREFIX ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH RATING_PC_INCLUDEDIR_FROM_PREFIX ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
file(RELATIVE_PATH RATING_PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" RATING_PC_PREFIX_FROM_PCDIR "${RATING_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/rating.pc.in ${PROJECT_BINARY_DIR}/package/rating.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/rating.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
