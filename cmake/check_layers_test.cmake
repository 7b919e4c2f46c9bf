# The include check on small trees of one file each, against the real layer
# table: upward, sideways and roundabout includes are refused, downward ones
# pass.
#
#   cmake -DRULES=<build>/layer_rules.cmake -DWORK_DIR=<scratch> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)

# file | its include | the header's place in the tree | refused?
set(cases
  "pc/cpu.cpp|render/frame.h|render/frame.h|yes"
  "pc/vga.h|hw/mode_x.h|hw/mode_x.h|yes"
  "hw/mode_x.cpp|model3ds/lists.h|model3ds/lists.h|yes"
  "model3ds/lists.cpp|driver/stored_model.h|driver/stored_model.h|yes"
  "pc/cpu.cpp|../render/frame.h|render/frame.h|yes"
  "render/frame.cpp|driver/demo.h|driver/demo.h|yes"
  "driver/demo.cpp|host/core/session.h|host/core/session.h|yes"
  "host/core/session.cpp|host/native/signals.h|host/native/signals.h|yes"
  "host/core/session.cpp|pc/pc.h|pc/pc.h|yes"
  "host/window/window_sdl.cpp|pc/vga.h|pc/vga.h|yes"
  "host/window/window_sdl.cpp|host/terminal/terminfo.h|host/terminal/terminfo.h|yes"
  "host/recorder/recorder.cpp|../launcher/dos_drive.h|host/launcher/dos_drive.h|yes"
  "host/web/browser.cpp|host/native/png_file.h|host/native/png_file.h|yes"
  "model3ds/lists.cpp|tests/support/scratch_dir.h|tests/support/scratch_dir.h|yes"
  "model3ds/chunk_walker.cpp|model3ds/chunk_writer.h|model3ds/chunk_writer.h|yes"
  "render/frame.cpp|hw/mode_x.h|hw/mode_x.h|no"
  "render/frame.cpp|pc/pc.h|pc/pc.h|no"
  "driver/demo.cpp|driver/stored_model.h|driver/stored_model.h|no"
  "tests/model3ds/a_test.cpp|driver/stored_model.h|driver/stored_model.h|no"
  "tools/make_stored_model.cpp|model3ds/chunk_writer.h|model3ds/chunk_writer.h|no"
  "fuzz/chunk_tree_fuzz.cpp|model3ds/chunk_writer.h|model3ds/chunk_writer.h|no"
  "tests/pc/pit_test.cpp|machine.h|tests/pc/machine.h|no"
  "host/launcher/main.cpp|driver/demo.h|driver/demo.h|no"
  "host/launcher/main.cpp|host/window/x11_present.h|host/window/x11_present.h|no"
  "host/web/browser.cpp|host/core/pictures.h|host/core/pictures.h|no"
  "host/terminal/terminal_view.cpp|pc/host.h|pc/host.h|no"
  "pc/clock.cpp|pc/host.h|pc/host.h|no"
  "fuzz/load3ds_fuzz.cpp|tests/support/scratch_dir.h|tests/support/scratch_dir.h|no")

set(failures 0)
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 included)
  list(GET fields 2 header)
  list(GET fields 3 refused)
  math(EXPR index "${index} + 1")
  set(tree ${WORK_DIR}/case${index})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/${header} "#pragma once\n")
  file(WRITE ${tree}/${file} "#include <cstdint>\n\n#include \"${included}\"\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -DRULES=${RULES}
            -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(refused STREQUAL "yes")
    if(result EQUAL 0 OR NOT output MATCHES "${file}: \"${included}\" is a header of")
      message("${file} including \"${included}\" should be refused; the check said:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(NOT result EQUAL 0)
    message("${file} including \"${included}\" should pass; the check said:\n${output}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) of the include check went wrong")
endif()
