# Canned byte sources and the scripted loopback server: for the HTTP client's tests and for every
# later test that needs a server to talk to.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The interpreter itself, not a launcher that depends on the caller's environment.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
                OUTPUT_VARIABLE scripted_server_python OUTPUT_STRIP_TRAILING_WHITESPACE)
add_library(fetch_test_helpers STATIC
  ${PROJECT_SOURCE_DIR}/tests/helpers/for_each_split.cpp
  ${PROJECT_SOURCE_DIR}/tests/helpers/scripted_server.cpp)
target_link_libraries(fetch_test_helpers PUBLIC test_helpers page_retrieval)
target_compile_definitions(fetch_test_helpers PRIVATE
  SCRIPTED_SERVER_PYTHON="${scripted_server_python}"
  SCRIPTED_SERVER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/helpers/scripted_server.py")

scrap_test(fetch_tests SOURCES fetch_client_test.cpp fetch_loopback_test.cpp fetch_tls_test.cpp
           LIBRARIES page_retrieval fetch_test_helpers tls_test_helpers)
