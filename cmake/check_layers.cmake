# The include check: every quoted #include in the tree must name a header of
# its own row or of a row below it in cmake/layers.cmake. Unlike the build,
# it sees every file, compiled or not, and relative paths such as
# "../render/frame.h".
#
#   cmake -DSOURCE_DIR=<tree> -DRULES=<build>/layer_rules.cmake -P check_layers.cmake
#
# Exits non-zero and names each upward include when there is one.
cmake_minimum_required(VERSION 3.25)
include(${RULES})

# The row owning a path from the tree's root: a file named in a row first,
# then the row of the closest folder; empty when none owns it.
function(owner path out)
  foreach(row IN LISTS rows)
    if(path IN_LIST row_${row}_headers)
      set(${out} ${row} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(best "")
  set(bestLength 0)
  foreach(row IN LISTS rows)
    foreach(header IN LISTS row_${row}_headers)
      string(LENGTH "${header}/" length)
      string(SUBSTRING "${path}" 0 ${length} head)
      if(head STREQUAL "${header}/" AND length GREATER bestLength)
        set(best ${row})
        set(bestLength ${length})
      endif()
    endforeach()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(files "")
foreach(row IN LISTS rows)
  foreach(header IN LISTS row_${row}_headers)
    if(IS_DIRECTORY ${SOURCE_DIR}/${header})
      file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR}
           ${SOURCE_DIR}/${header}/*.h ${SOURCE_DIR}/${header}/*.cpp)
      list(APPEND files ${found})
    elseif(EXISTS ${SOURCE_DIR}/${header})
      list(APPEND files ${header})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES files)
list(SORT files)

set(faults 0)
foreach(file IN LISTS files)
  owner(${file} from)
  get_filename_component(folder ${SOURCE_DIR}/${file} DIRECTORY)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
    # A quoted include is looked for beside the including file first.
    if(EXISTS ${folder}/${included})
      get_filename_component(absolute ${folder}/${included} ABSOLUTE)
      file(RELATIVE_PATH target ${SOURCE_DIR} ${absolute})
    else()
      set(target ${included})
    endif()
    owner(${target} to)
    if(to STREQUAL "" OR to STREQUAL from OR to IN_LIST row_${from}_below)
      continue()
    endif()
    message("${file}: \"${included}\" is a header of ${to}, which is not below ${from}")
    math(EXPR faults "${faults} + 1")
  endforeach()
endforeach()

list(LENGTH files scanned)
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) run upward or sideways; "
                      "the layer order is in cmake/layers.cmake")
endif()
message("${scanned} files: every include runs downward")
