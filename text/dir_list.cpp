#include "text/dir_list.h"
