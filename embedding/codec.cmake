# Values, byte streams and the standard message and method codecs.
velmora_library(velmora_embedding_codec
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/byte_buffer_streams.cc
    ${CMAKE_CURRENT_LIST_DIR}/encodable_value.cc
    ${CMAKE_CURRENT_LIST_DIR}/standard_codec_serializer.cc
    ${CMAKE_CURRENT_LIST_DIR}/standard_message_codec.cc
    ${CMAKE_CURRENT_LIST_DIR}/standard_method_codec.cc)
