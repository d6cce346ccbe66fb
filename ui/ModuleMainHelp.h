#pragma once

#include "ui/HelpPage.h"

namespace vesk
{
/** Help for the card's main page: locate, firmware upgrade and bank upload. */
class ModuleMainHelp : public HelpPage
{
public:
    ModuleMainHelp();
    ~ModuleMainHelp() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModuleMainHelp)
};
} // namespace vesk
