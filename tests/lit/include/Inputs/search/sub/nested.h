#include "beside.h"
#include <beside.h>
