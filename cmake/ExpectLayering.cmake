# Runs the layering check on a tree that it must refuse (REFUSED) and one it must accept
# (ACCEPTED); fails when either verdict is wrong.
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${REFUSED} -P ${CMAKE_CURRENT_LIST_DIR}/CheckLayering.cmake
    RESULT_VARIABLE refused_result ERROR_VARIABLE refused_output)
if(refused_result EQUAL 0 OR NOT refused_output MATCHES "core/alpha and core/beta include each other")
    message(FATAL_ERROR "The folders that include each other were not refused:\n${refused_output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${ACCEPTED} -P ${CMAKE_CURRENT_LIST_DIR}/CheckLayering.cmake
    RESULT_VARIABLE accepted_result ERROR_VARIABLE accepted_output)
if(NOT accepted_result EQUAL 0)
    message(FATAL_ERROR "Folders that include one way were refused:\n${accepted_output}")
endif()
