#include "app/scan.h"
