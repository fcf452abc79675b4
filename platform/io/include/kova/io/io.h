// Everything of the I/O layer in one include: handles, overlapped I/O, serial lines, sockets,
// completion ports. Not needed by code that uses only one of them.
#pragma once

#include "kova/io/completion_port.h"
#include "kova/io/handle.h"
#include "kova/io/overlapped.h"
#include "kova/io/serial.h"
#include "kova/io/socket.h"
