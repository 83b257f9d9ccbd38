# Reference documentation of the public headers: `cmake --build <build>
# --target docs` runs Doxygen and writes HTML to <build>/docs/html. Any
# Doxygen warning fails the target, so the reference stays clean.
#
# The headers keep plain comments; an input filter (doxygen_comments.sed)
# hands them to Doxygen as documentation comments. Every declaration is
# listed, also those documented together with their neighbour by one
# comment (EXTRACT_ALL), so Doxygen does not report them as undocumented.
find_package(Doxygen QUIET)
if(NOT DOXYGEN_FOUND)
  message(STATUS "Doxygen not found: no docs target")
  return()
endif()

find_program(HALYX_SED sed REQUIRED)

set(DOXYGEN_PROJECT_NAME ${PROJECT_NAME})
set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
set(DOXYGEN_PROJECT_BRIEF "Host-side SDK for addressable-LED controller devices")
set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/docs)
set(DOXYGEN_FILE_PATTERNS *.h *.hpp)
set(DOXYGEN_INPUT_FILTER "${HALYX_SED} -E -f ${CMAKE_CURRENT_LIST_DIR}/doxygen_comments.sed")
set(DOXYGEN_FILTER_SOURCE_FILES YES)
set(DOXYGEN_STRIP_FROM_PATH ${PROJECT_SOURCE_DIR}/include ${HALYX_GENERATED_INCLUDE_DIR})
set(DOXYGEN_STRIP_FROM_INC_PATH ${PROJECT_SOURCE_DIR}/include ${HALYX_GENERATED_INCLUDE_DIR})
set(DOXYGEN_EXTRACT_ALL YES)
set(DOXYGEN_WARN_AS_ERROR FAIL_ON_WARNINGS)
set(DOXYGEN_QUIET YES)
set(DOXYGEN_GENERATE_LATEX NO)
set(DOXYGEN_HAVE_DOT NO)
set(DOXYGEN_ENABLE_PREPROCESSING YES)
set(DOXYGEN_MACRO_EXPANSION YES)
set(DOXYGEN_EXPAND_ONLY_PREDEF YES)
set(DOXYGEN_PREDEFINED HALYX_API= HALYX_BITFIELD_EXT=)

doxygen_add_docs(docs
  ${PROJECT_SOURCE_DIR}/include/halyx
  ${HALYX_GENERATED_INCLUDE_DIR}/halyx/version.h
  COMMENT "Reference documentation of the public headers")

# Installed with the development files when the docs target has been built.
install(DIRECTORY ${DOXYGEN_OUTPUT_DIRECTORY}/html/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/html
  COMPONENT development OPTIONAL)
