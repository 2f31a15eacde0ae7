#pragma once
// placeholder: the in-place TIFF (Exif block) editor
