// Format checking for the printf-style log calls: the C99 rules (%zu, %lld) the log
// formatter follows, not the system C library's own printf rules.
#pragma once

#define NIMBUS_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(gnu_printf, format_index, first_arg)))
