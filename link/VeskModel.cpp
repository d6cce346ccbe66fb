#include "link/VeskModel.h"

#include "link/ProtocolWords.h"

#include <cstdlib>
#include <limits>

namespace vesk
{
void VeskModel::setHandshakeInfo (std::map<juce::String, juce::String> values)
{
    const auto hello = values[replies::hello];
    const auto underscore = hello.indexOfChar ('_');
    type = underscore < 0 ? hello : hello.substring (0, underscore);

    firmware = toInt (values[replies::firmware]);
    version = toInt (values[replies::version]);
    sd = toInt (values[replies::sd]) == 1;
    size = toInt (values[replies::size]);
    quadState = toInt (values[replies::quadState]);
    quad = toInt (values[replies::quad]);

    logger->logMessage ("VeskModel::setHandshakeInfo. Type is " + type + " from hello " + hello);
}

int VeskModel::toInt (const juce::String& text)
{
    // atoi's reading (blanks, sign, digits up to the first other character), but an
    // out-of-range number is clamped rather than left undefined.
    const auto n = std::strtoll (text.toRawUTF8(), nullptr, 10);
    return (int) juce::jlimit<long long> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), n);
}
} // namespace vesk
