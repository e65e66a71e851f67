// Silences the codec's diagnostics during fuzzing so the log stays small.
#ifndef FUZZ_CODEC_FUZZ_QUIET_H_
#define FUZZ_CODEC_FUZZ_QUIET_H_

#include <iostream>

namespace tessera::fuzz {

// The codec reports bad input through std::cerr; sanitizer and libFuzzer
// reports write to the file descriptor directly and are unaffected.
inline void SilenceCodecDiagnostics() {
  static bool done = [] {
    std::cerr.rdbuf(nullptr);
    return true;
  }();
  (void)done;
}

}  // namespace tessera::fuzz

#endif  // FUZZ_CODEC_FUZZ_QUIET_H_
