target_sources(document_model PRIVATE node.cpp attribute_table.cpp)
if(SCRAP_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 with AddressSanitizer can turn the null check of the call chain's thread-local
  # address into a lea followed by a jump on stale flags, so the inlined frames of the text
  # form report a null pointer that is not there. Null checks stay on everywhere else.
  set_source_files_properties(node.cpp PROPERTIES COMPILE_OPTIONS -fno-sanitize=null)
endif()
