#pragma once
// placeholder: a JPEG's metadata segments
