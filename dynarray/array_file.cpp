#include "dynarray/array_file.h"
