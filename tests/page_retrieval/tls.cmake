# The TLS test server links the system's TLS library; the product only opens it at run time.
find_package(OpenSSL REQUIRED)

add_library(tls_test_helpers STATIC
  ${PROJECT_SOURCE_DIR}/tests/helpers/tls_test_server.cpp
  ${PROJECT_SOURCE_DIR}/tests/helpers/test_certificates.cpp)
target_link_libraries(tls_test_helpers PUBLIC test_helpers OpenSSL::SSL)

# A library without any of the entry points, mounted over the real ones by the start-up tests.
add_library(tls_stub_library SHARED tls_stub_library.cpp)

scrap_test(tls_tests
  SOURCES fake_tls_library.cpp tls_library_test.cpp connection_test.cpp tls_startup_test.cpp
  LIBRARIES page_retrieval tls_test_helpers)
add_dependencies(tls_tests scrap_program tls_stub_library)
target_compile_definitions(tls_tests PRIVATE
  TLS_STUB_LIBRARY="$<TARGET_FILE:tls_stub_library>")
