// Win32 stand-in: the Winsock additions the loopback listener uses (inet_pton), over POSIX.
#pragma once

#include <arpa/inet.h>

#include "winsock2.h"

// inet_pton is the POSIX call (the signatures agree): 1 for a valid address text, 0 otherwise.
