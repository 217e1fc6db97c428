#include "common/uQvTokenizer.h"
