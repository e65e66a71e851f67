// The test seam of libcurl mapped on first use.
#pragma once

namespace velmora::curl {

// Maps `name` instead of libcurl's shared library, to try a machine without it. Only
// before the process's first libcurl call; `name` must stay valid. Not thread-safe.
void SetLibraryNameForTesting(const char* name);

}  // namespace velmora::curl
