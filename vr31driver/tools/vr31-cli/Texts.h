// What the module's numbers mean, for people: error codes, sensor bits and machine states.
#pragma once

#include <string>
#include <vector>

namespace vr31cli {

// The meaning of a module error code, or "" when it is not known.
std::string errorText(unsigned int code);
// The names of the sensors whose bits are set.
std::vector<std::string> sensorNames(unsigned short sensors);
// The texts of a machine-state word, one per part (state, mode, slot and cashbox bits).
std::vector<std::string> stateTexts(unsigned short state);

}  // namespace vr31cli
