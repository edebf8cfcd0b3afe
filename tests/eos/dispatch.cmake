# The OSC message dispatcher: argument readers, the program's commands, Eos
# feedback scripts, and the dispatcher behind real transports (oscsend over
# UDP, the fake console over OSC/TCP).
tolvek_add_test(NAME eos_dispatch_readers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OSCArgumentReadersTest.cpp
                LIBS tolvek_eos)
tolvek_add_test(NAME eos_dispatch_commands_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OSCCommandsTest.cpp
                LIBS tolvek_eos)
tolvek_add_test(NAME eos_dispatch_feedback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/EosFeedbackScriptTest.cpp
                LIBS tolvek_eos tolvek_overlay)
tolvek_add_test(NAME eos_dispatch_peers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DispatchPeersTest.cpp
                LIBS tolvek_eos tolvek_fake_eos)
