#include "imaging/metadata/xmp_text.h"
