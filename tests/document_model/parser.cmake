scrap_test(document_model_parser_test
  SOURCES markup_tokenizer_test.cpp
  LIBRARIES document_model)
