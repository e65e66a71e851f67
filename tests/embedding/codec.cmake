# Codec suite: values, byte streams, standard message and method codecs.
velmora_test(embedding_codec_tests
  LABELS embedding
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/byte_buffer_streams_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/encodable_value_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/standard_message_codec_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/standard_method_codec_test.cc
  DEPS velmora_embedding_codec)
