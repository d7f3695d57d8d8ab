target_sources(document_model PRIVATE node.cpp)
