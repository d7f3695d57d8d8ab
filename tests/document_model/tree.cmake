scrap_test(node_test SOURCES node_test.cpp attribute_table_test.cpp LIBRARIES document_model)
