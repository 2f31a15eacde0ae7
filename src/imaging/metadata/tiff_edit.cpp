#include "imaging/metadata/tiff_edit.h"
