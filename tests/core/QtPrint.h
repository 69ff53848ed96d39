// Readable QString values in test failure messages: the test support's printers, which every suite
// includes first; kept for the files that name this header.
#pragma once

#include "tests/support/QtPrinters.h"
