// The baseline program of the host benchmark: starts the engine stand-in, shows one frame, ends.
#include <windows.h>

#include "tessera_desktop.h"

int main() {
  TesseraDesktopEngineProperties properties{L"data\\tessera_assets", L"data\\icudtl.dat", L"data\\app.so", "", 0,
                                            nullptr, 0, 0};
  TesseraDesktopEngineRef engine = TesseraDesktopEngineCreate(&properties);
  TesseraDesktopViewControllerRef controller = TesseraDesktopViewControllerCreate(1280, 720, engine);
  if (controller == nullptr) return 1;
  TesseraDesktopEngineSetNextFrameCallback(engine, [](void*) { PostQuitMessage(0); }, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  TesseraDesktopViewControllerDestroy(controller);
  return 0;
}
