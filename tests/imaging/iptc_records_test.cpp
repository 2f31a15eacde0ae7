#include <gtest/gtest.h>

#include "imaging/metadata/iptc_records.h"
