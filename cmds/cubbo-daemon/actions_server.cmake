# The local actions server (no Qt): routing, CORS, request binding and the clone action.
add_library(cubbo_actions_server STATIC
  ${CMAKE_CURRENT_LIST_DIR}/actions_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clone_asset_binding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_answer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_clone_asset_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trusted_servers.cpp
)
# cubbo_daemon_core: a failed clone is told as the daemon tells a failed update.
target_link_libraries(cubbo_actions_server PUBLIC cubbo_daemon_core cornice_core cornice_httpserver services_cubbo PkgConfig::HTTPLIB pugixml::pugixml Threads::Threads)

cubbo_add_test(NAME actions_server_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/clone_asset_binding_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/actions_server_http_test.cpp
  LIBS cubbo_actions_server
  LABELS concurrent)

# The hooks as the daemon wires them (token, assets folder, clone, opener).
if(TARGET cubbo_daemon_core)
  add_library(cubbo_actions_server_hooks STATIC ${CMAKE_CURRENT_LIST_DIR}/actions_server_hooks.cpp)
  target_link_libraries(cubbo_actions_server_hooks PUBLIC cubbo_actions_server cubbo_daemon_core
    services_repository services_appconfig cornice_core)
  if(CUBBO_BUILD_TESTS)
    # The actions server alone, for the browser tests.
    add_executable(actions_server_host ${CMAKE_CURRENT_LIST_DIR}/tests/actions_server_host.cpp)
    target_link_libraries(actions_server_host PRIVATE cubbo_actions_server_hooks)
  endif()
  if(TARGET cubbo-daemon)
    target_link_libraries(cubbo-daemon PRIVATE cubbo_actions_server_hooks)
  endif()
endif()

if(TARGET cubbo_actions_server_hooks)
  cubbo_add_test(NAME daemon_clone_activity_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/clone_activity_test.cpp
    LIBS cubbo_actions_server_hooks cubbo_testsupport
    LABELS integration)
  cubbo_add_test(NAME actions_server_wired_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/actions_server_wired_test.cpp
    LIBS cubbo_actions_server_hooks cubbo_testsupport)
  cubbo_add_test(NAME actions_server_attack_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/actions_server_attack_test.cpp
    LIBS cubbo_actions_server_hooks cubbo_testsupport
    LABELS integration)
endif()
