# The one version both programs, their man pages and the package carry: the
# project's version, and in a git checkout what `git describe` says of the
# commit built, so that two builds of different commits never print the same
# line. A commit tagged v<version> is the version itself; one after it is
# <version>+<commits since>.g<hash>; one with no such tag <version>+g<hash>;
# uncommitted changes add ".dirty". No hyphen, so that a Debian version may
# carry it as it is.
#
# In a project, include()d once: the target unchained_version gives its
# users <build>/version/unchained_version.h (UNCHAINED_VERSION) and leaves
# <build>/version/version.txt for CPack. Both are written at every build,
# since a commit changes no file CMake watches, and touched only when the
# version changes, so a build of the same commit recompiles nothing.
# As a script (cmake -DSOURCE_DIR= -DBASE_VERSION= -DOUTPUT_DIR= -P) it
# writes them.
cmake_minimum_required(VERSION 3.25)

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(unchained_version_dir ${CMAKE_BINARY_DIR}/version)
  add_custom_target(unchained_version_files
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DBASE_VERSION=${PROJECT_VERSION}
            -DOUTPUT_DIR=${unchained_version_dir} -P ${CMAKE_CURRENT_LIST_FILE}
    BYPRODUCTS ${unchained_version_dir}/unchained_version.h ${unchained_version_dir}/version.txt
    VERBATIM)
  add_library(unchained_version INTERFACE)
  target_include_directories(unchained_version INTERFACE ${unchained_version_dir})
  add_dependencies(unchained_version unchained_version_files)
  return()
endif()

set(version ${BASE_VERSION})
find_program(GIT git)
if(GIT AND EXISTS ${SOURCE_DIR}/.git)
  execute_process(
    COMMAND ${GIT} -C ${SOURCE_DIR} describe --tags --always --dirty=.dirty --abbrev=7 --match v${BASE_VERSION}
    RESULT_VARIABLE status OUTPUT_VARIABLE described ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND described MATCHES "^v${BASE_VERSION}(-([0-9]+)-g([0-9a-f]+))?(\\.dirty)?$")
    if(CMAKE_MATCH_1)
      string(APPEND version "+${CMAKE_MATCH_2}.g${CMAKE_MATCH_3}")
    endif()
    if(CMAKE_MATCH_4)
      string(APPEND version "${CMAKE_MATCH_4}")
      string(REGEX REPLACE "^([^+]*)\\.dirty$" "\\1+dirty" version "${version}")
    endif()
  elseif(status EQUAL 0 AND described MATCHES "^([0-9a-f]+)(\\.dirty)?$")
    string(APPEND version "+g${described}")
  endif()
endif()

file(CONFIGURE OUTPUT ${OUTPUT_DIR}/unchained_version.h
     CONTENT "// Written by cmake/version.cmake at every build.\n#pragma once\n#define UNCHAINED_VERSION \"${version}\"\n")
file(CONFIGURE OUTPUT ${OUTPUT_DIR}/version.txt CONTENT "${version}\n")
