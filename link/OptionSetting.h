#pragma once

namespace vesk
{
/** One module option as the options page publishes it: option 0 to 3 and its value. */
struct OptionSetting
{
    int option = 0;
    int value = 0;
};
} // namespace vesk
