#include "text/str.h"
