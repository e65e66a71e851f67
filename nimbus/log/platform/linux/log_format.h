// Format checking for the printf-style log calls: the compiler's own printf rules.
#pragma once

#define NIMBUS_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
