# Puts webm-muxer's script at the end of the freshly linked worker (JS),
# after emscripten's own code, which never calls it before a recording.
file(READ ${MUXER} muxer)
file(APPEND ${JS} "\n${muxer}")
