# Writes ${OUT}: the completion script that ${BIN} prints for ${SHELL_NAME}.
execute_process(COMMAND ${BIN} completions ${SHELL_NAME} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${BIN} completions ${SHELL_NAME}: ${status}")
endif()
