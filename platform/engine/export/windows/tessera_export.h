// Engine stand-in: marks the symbols the DLL exports. Empty: with no symbol marked, the
// mingw-w64 linker exports them all and importers resolve them by auto-import.
#pragma once

#define TESSERA_EXPORT
