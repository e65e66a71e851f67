# Engine-facing half of the embedding layer: messenger, channels, engine, view, registrars, textures.
velmora_library(velmora_embedding
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/binary_messenger_impl.cc
    ${CMAKE_CURRENT_LIST_DIR}/platform_task_queue.cc
    ${CMAKE_CURRENT_LIST_DIR}/platform_task_window.cc
    ${CMAKE_CURRENT_LIST_DIR}/plugin_registrar.cc
    ${CMAKE_CURRENT_LIST_DIR}/plugin_registrar_manager.cc
    ${CMAKE_CURRENT_LIST_DIR}/plugin_registrar_windows.cc
    ${CMAKE_CURRENT_LIST_DIR}/tessera_engine.cc
    ${CMAKE_CURRENT_LIST_DIR}/tessera_view.cc
    ${CMAKE_CURRENT_LIST_DIR}/tessera_view_controller.cc
    ${CMAKE_CURRENT_LIST_DIR}/texture_registrar_impl.cc
  DEPS velmora_embedding_codec tessera_windows velmora_win32)
