#include <gtest/gtest.h>

#include "imaging/metadata/xmp_text.h"
