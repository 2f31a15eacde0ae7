#include "imaging/metadata/iptc_records.h"
