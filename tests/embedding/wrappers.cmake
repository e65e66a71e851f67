# Wrapper and channel suite: messenger, channels, engine, registrars and textures over the engine stand-in.
velmora_test(embedding_tests
  LABELS embedding concurrent
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/binary_messenger_impl_test.cc
  DEPS velmora_embedding)
