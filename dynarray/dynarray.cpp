#include "dynarray/dynarray.h"
