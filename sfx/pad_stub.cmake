# Pads the linked stub with zero bytes to exactly OFFSET bytes; a larger stub fails the build
# (and is removed, so the next build links it again).
file(SIZE "${STUB}" size)
message(STATUS "Kestrel.sfx linked: ${size} bytes, padded to ${OFFSET}")
if(size GREATER OFFSET)
  file(REMOVE "${STUB}")
  message(FATAL_ERROR "Kestrel.sfx is ${size} bytes, more than the payload offset ${OFFSET}")
endif()
execute_process(COMMAND truncate -s ${OFFSET} "${STUB}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${STUB}")
  message(FATAL_ERROR "cannot pad Kestrel.sfx")
endif()
