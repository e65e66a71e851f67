# Wrapper and channel suite: messenger, channels, engine, registrars and textures over the engine stand-in.
velmora_test(embedding_tests
  LABELS embedding concurrent
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/binary_messenger_impl_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/basic_message_channel_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/event_channel_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/platform_task_queue_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/platform_thread_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/plugin_registrar_manager_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tessera_view_controller_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/texture_registrar_impl_test.cc
  DEPS velmora_embedding tessera_ui_app)
