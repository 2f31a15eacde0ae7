#include "imaging/metadata/jpeg_metadata_segments.h"
