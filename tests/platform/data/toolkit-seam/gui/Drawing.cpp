#include "gui/Fine.h"

#include <cstdio>
#include <cairo.h>
