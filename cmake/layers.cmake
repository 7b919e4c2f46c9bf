# Who may use whom. Each row names a part of the tree, the headers it owns
# (folders or single files, from the source root) and the rows directly below
# it; everything below those is below it too. A row may include its own
# headers and those of every row below it, never one above or beside it.
#
# The rows are a build fact: a library compiles against an include tree of
# its own (build/include/<row>/) that holds only its own headers, and sees
# other headers only through the libraries it links, which must be rows below
# it. An include that runs upward does not compile, and the include check
# (the test layers.includes_run_downward) names it in any file of the tree,
# compiled or not.
#
# A new library: add its row here, in order, then call unchained_layer() (or
# unchained_headers()) for it. A library with no row gets one from its own
# unchained_layer() call (its folder, the libraries it links).
#
#                     row           owns                       below
# The PC's host side: the one header of pc/ the host's folders may include.
unchained_layer_row(pc_host       HEADERS pc/host.h)
unchained_layer_row(pc            HEADERS pc                 BELOW pc_host)
unchained_layer_row(model3ds      HEADERS model3ds           BELOW pc)
# The 3DS writer: a leaf beside the loader for the generator, the tests and
# the fuzzer; nothing in the system writes 3DS.
unchained_layer_row(chunk_writer  HEADERS model3ds/chunk_writer.h)
unchained_layer_row(hw            HEADERS hw                 BELOW pc)
unchained_layer_row(render        HEADERS render             BELOW hw model3ds)
# The stored model's bytes: a leaf beside the system, used by its loader's
# tests and tools as well as by the driver.
unchained_layer_row(stored_model  HEADERS driver/stored_model.h)
unchained_layer_row(driver        HEADERS driver             BELOW render stored_model)
# Bytes shown to a person escaped as \xNN: one header both program sides use.
unchained_layer_row(printable     HEADERS host/printable.h)
# What a 3DS file holds and how a model is fitted to the screen: one summary
# for the launcher, the page and unchained-3ds, checked with the system's own
# loader and transform.
unchained_layer_row(summary       HEADERS summary            BELOW render printable)
# Programs and tests: nothing in the system includes them.
# The launcher's exit statuses: one table for every front end and the
# --model check.
unchained_layer_row(exit_status   HEADERS host/exit_status.h)
# The --model check.
unchained_layer_row(host_model    HEADERS host/model_file.h host/model_file.cpp
                                                            BELOW driver summary exit_status)
# The host, one folder per front end around host/core, which sees the PC's
# host side and no front end; the front ends never see one another, and only
# the launcher sees them all. The page is built from host/core and the
# --model check alone.
unchained_layer_row(host_core     HEADERS host/core          BELOW pc_host printable exit_status)
unchained_layer_row(host_native   HEADERS host/native        BELOW host_core)
unchained_layer_row(host_window   HEADERS host/window        BELOW host_native)
unchained_layer_row(host_terminal HEADERS host/terminal      BELOW host_native)
unchained_layer_row(host_recorder HEADERS host/recorder      BELOW host_native)
unchained_layer_row(host_timeline HEADERS host/timeline      BELOW host_native)
unchained_layer_row(host_launcher HEADERS host/launcher      BELOW host_window host_terminal host_recorder
                                                                    host_timeline host_model driver)
unchained_layer_row(host_web      HEADERS host/web           BELOW host_core host_model driver)
unchained_layer_row(tools         HEADERS tools              BELOW driver summary chunk_writer exit_status)
unchained_layer_row(tests         HEADERS tests              BELOW host_launcher tools)
unchained_layer_row(bench         HEADERS bench              BELOW host_launcher tools tests)
unchained_layer_row(fuzz          HEADERS fuzz               BELOW model3ds tests)
