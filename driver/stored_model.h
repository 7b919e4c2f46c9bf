// The one 3DS file image the program carries.
#pragma once

#include <cstdint>

constexpr uint16_t kStoredModelSize = 14725;
extern const uint8_t StoredModel[kStoredModelSize];
