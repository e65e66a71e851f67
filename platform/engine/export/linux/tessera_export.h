// Engine stand-in: marks the symbols the shared library exports (ELF visibility).
#pragma once

#define TESSERA_EXPORT __attribute__((visibility("default")))
