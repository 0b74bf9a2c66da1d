# Runs the bundle's settings-file copy step twice: into an empty folder it
# copies the defaults; over a file the user saved it changes nothing.
file(REMOVE_RECURSE "${WORK_DIR}")
set(settings "${WORK_DIR}/Resources/Tramontel.cfg")

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${DEFAULTS} -DDESTINATION=${settings}
                        -P ${COPY_SCRIPT} RESULT_VARIABLE status)
file(READ "${DEFAULTS}" defaults)
file(READ "${settings}" copied)
if(NOT status EQUAL 0 OR NOT copied STREQUAL defaults)
  message(FATAL_ERROR "the defaults were not copied into an empty bundle")
endif()

file(WRITE "${settings}" "MIDI_CHANNEL:9\nOSC_HOST:studio\nOSC_PORT:4444\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${DEFAULTS} -DDESTINATION=${settings}
                        -P ${COPY_SCRIPT} RESULT_VARIABLE status)
file(READ "${settings}" kept)
if(NOT status EQUAL 0 OR NOT kept STREQUAL "MIDI_CHANNEL:9\nOSC_HOST:studio\nOSC_PORT:4444\n")
  message(FATAL_ERROR "a build overwrote the user's settings file")
endif()
