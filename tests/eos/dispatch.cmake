# The OSC message dispatcher: its roads to the program's commands and to the
# console-feedback routes, the cue-text and scene-index rules, Eos feedback
# scripts, and the dispatcher behind real transports (oscsend over UDP, the
# fake console over OSC/TCP).
tolvek_add_test(NAME eos_dispatch_routing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DispatchRoutingTest.cpp
                LIBS tolvek_eos)
tolvek_add_test(NAME eos_dispatch_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/EosCueRulesTest.cpp
                LIBS tolvek_eos)
tolvek_add_test(NAME eos_dispatch_feedback_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/EosFeedbackScriptTest.cpp
                LIBS tolvek_eos tolvek_overlay)
tolvek_add_test(NAME eos_dispatch_peers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DispatchPeersTest.cpp
                LIBS tolvek_eos tolvek_fake_eos)
