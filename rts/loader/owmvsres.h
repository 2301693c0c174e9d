// Storage below 16 MB: the reservation made at process start when it is enabled.
#pragma once

void ow_mvs_reserve();
