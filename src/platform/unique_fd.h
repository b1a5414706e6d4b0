#pragma once
// Forwarding header for files that still hold raw descriptors outside a
// *_posix file; new code includes platform/unique_fd_posix.h from a *_posix
// file only. Remove once nothing includes this name.
#include "platform/unique_fd_posix.h"
