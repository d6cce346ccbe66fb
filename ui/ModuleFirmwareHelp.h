#pragma once

#include "ui/HelpPage.h"

namespace vesk
{
/** Help for the card's firmware selector: drum type, version and upload. */
class ModuleFirmwareHelp : public HelpPage
{
public:
    ModuleFirmwareHelp();
    ~ModuleFirmwareHelp() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleFirmwareHelp)
};
} // namespace vesk
