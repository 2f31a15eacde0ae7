#include <gtest/gtest.h>

#include "imaging/metadata/tiff_edit.h"
